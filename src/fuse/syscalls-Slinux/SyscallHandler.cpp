/*
 * Defines the storage of localDescriptorTable, whose entries all start as zero.
 */
#include "fuse/syscalls-Slinux/SyscallHandler.h"

std::uint32_t localDescriptorTable[LOCAL_DESCRIPTOR_COUNT][4] = {};
