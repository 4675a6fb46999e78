#pragma once

#include <linux/nfs_mount.h>

#include <cstddef>

// The i386 nfs_mount_data record (little-endian, as far as version 4) and its host form:
// each number in the host's byte order, the strings and the server's network-order port
// and address copied (described in tools/syscalls/records.py).

// The bytes of the record the conversion reads and writes (pseudoflavor and the security
// context from here on are not taken over).
constexpr std::size_t I386_NFS_MOUNT_DATA_BYTES = 424;

// Converts the subject's record into host, which has room for the host's record; the
// bytes the record does not set are zero.
void getNfsMountData(const unsigned char* subject, unsigned char* host);
