#pragma once

#include <cstddef>

// The i386 nfs_mount_data record (little-endian, as far as version 4) and its host form:
// the same offsets, each number in the host's byte order, the strings and the server's
// network-order port and address copied.

// The bytes of the record the conversion reads and writes (pseudoflavor and the security
// context from here on are not taken over).
constexpr std::size_t I386_NFS_MOUNT_DATA_BYTES = 424;

// Converts the subject's record into host, whose bytes the record does not set are left
// as they are (the caller clears them).
void getNfsMountData(const unsigned char* subject, unsigned char* host);
