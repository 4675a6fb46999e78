#pragma once

#include <cstdint>

// The directory records of the three directory-reading calls, from the host's layout to
// the i386 one. The host's records lie in a host buffer in the host's byte order; each is
// rewritten in place (getdents, getdents64) or into a separate image (old readdir), the
// i386 integers little-endian, names in memory order. Records keep their length, so i386
// records sit at the offsets their host records held.

// What the walk reads of one host record.
struct HostDirectoryRecord {
  std::uint64_t inode;
  std::int64_t position;
  std::uint16_t length;  // d_reclen; old readdir: d_namlen
  const char* name;
  std::uint8_t type;  // d_type; 0 for old readdir, which has none
};

// getdents: d_ino u64 at 0, d_off at 8, d_reclen u16 at 16, the name from 18, d_type in the
// record's last byte. i386: d_ino and d_off as 32 bits at 0 and 4, d_reclen at 8, the name
// and its NUL moved down to 10; d_type stays in the last byte.
constexpr std::uint32_t HOST_DIRENT_NAME_OFFSET = 18;
HostDirectoryRecord readHostDirent(const std::uint8_t* record);
void convertDirentInPlace(std::uint8_t* record, std::uint64_t inode, std::int64_t position);

// getdents64, one layout on both sides: d_ino u64 at 0, d_off s64 at 8, d_reclen u16 at
// 16, d_type at 18, the name from 19 (left as it is).
HostDirectoryRecord readHostDirent64(const std::uint8_t* record);
void convertDirent64InPlace(std::uint8_t* record, std::uint64_t inode, std::int64_t position, std::uint8_t type);

// old readdir: d_ino u64 at 0, d_offset at 8, d_namlen u16 at 16, the name from 18. The
// i386 record: d_ino and d_offset as 32 bits, d_namlen at 8, d_namlen + 1 name bytes (its
// NUL) at 10. The host buffer holds the header, 255 characters and a NUL.
constexpr std::uint32_t HOST_OLD_DIRENT_BYTES = 18 + 255 + 1;
constexpr std::uint32_t I386_OLD_DIRENT_HEADER_BYTES = 10;
HostDirectoryRecord readHostOldDirent(const std::uint8_t* record);
// The i386 record into image (room for I386_OLD_DIRENT_HEADER_BYTES + 256 bytes); returns
// its size.
std::uint32_t putI386OldDirent(std::uint8_t* image, const HostDirectoryRecord& host, std::uint64_t inode,
                               std::int64_t position);
