/*
 * Gives the table its storage: 8192 records of 16 bytes, 128 KiB.
 */
#include "fuse/Slinux-Sx86/LocalDescriptorTable.h"

std::uint32_t localDescriptorTable[LOCAL_DESCRIPTOR_COUNT][4] = {};
