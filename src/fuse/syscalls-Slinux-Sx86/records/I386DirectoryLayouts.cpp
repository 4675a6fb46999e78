/*
 * Reads directory records from a host buffer and rewrites them in the i386 layouts. A reader first
 * extracts the inode, position, length and name; the caller then passes the inode and position to
 * store to the matching converter. The names returned point into the host record, so a name from
 * readHostDirent must be used before convertDirentInPlace moves it.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386DirectoryLayouts.h"

#include <cstring>

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

namespace {

template <typename Value>
Value hostField(const std::uint8_t* record, std::size_t offset) {
  Value value;
  // Copying the bytes avoids any alignment demand on the record's address.
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// The fields every host layout starts with: d_ino, the position and the 16-bit length.
HostDirectoryRecord readHostHead(const std::uint8_t* record) {
  HostDirectoryRecord host;
  host.inode = hostField<std::uint64_t>(record, 0);
  host.position = hostField<std::int64_t>(record, 8);
  host.length = hostField<std::uint16_t>(record, 16);
  // Name and type are placeholders that the readers fill in; old readdir leaves the type at 0.
  host.name = nullptr;
  host.type = 0;
  return host;
}

// The head of an i386 record: what the conversion writes besides the name.
HostDirectoryRecord head(std::uint64_t inode, std::int64_t position, std::uint16_t length, std::uint8_t type) {
  return {inode, position, length, nullptr, type};
}

constexpr std::uint32_t DIRENT64_TYPE_OFFSET = 18;
constexpr std::uint32_t DIRENT64_NAME_OFFSET = 19;
constexpr std::uint32_t I386_DIRENT_NAME_OFFSET = 10;
constexpr std::uint16_t LONGEST_NAME = 255;

}  // namespace

HostDirectoryRecord readHostDirent(const std::uint8_t* record) {
  HostDirectoryRecord host = readHostHead(record);
  host.name = reinterpret_cast<const char*>(record + HOST_DIRENT_NAME_OFFSET);
  // The type is the record's last byte, so its place depends on the length: byte 23 in a record of
  // 24.
  host.type = record[host.length - 1];
  return host;
}

void convertDirentInPlace(std::uint8_t* record, std::uint64_t inode, std::int64_t position) {
  // The length must be read before the name moves, since a name of 6 or more characters lands on
  // bytes 16 and 17. It must be at least 19 for the name bound below to hold.
  const std::uint16_t length = hostField<std::uint16_t>(record, 16);
  // The name ends before d_type in the last byte; moving it down 8 bytes leaves that byte.
  const std::size_t nameBytes =
      strnlen(reinterpret_cast<const char*>(record + HOST_DIRENT_NAME_OFFSET), length - HOST_DIRENT_NAME_OFFSET - 1) +
      1;
  // Source and destination can overlap, hence memmove. In a 24-byte record the name "abcd" and its
  // NUL go from bytes 18 to 22 down to 10 to 14, clear of the type in byte 23.
  std::memmove(record + I386_DIRENT_NAME_OFFSET, record + HOST_DIRENT_NAME_OFFSET, nameBytes);
  const HostDirectoryRecord converted = head(inode, position, length, 0);
  hostRecordToI386(i386record::DIRENT, &converted, record);
}

HostDirectoryRecord readHostDirent64(const std::uint8_t* record) {
  HostDirectoryRecord host = readHostHead(record);
  host.name = reinterpret_cast<const char*>(record + DIRENT64_NAME_OFFSET);
  host.type = record[DIRENT64_TYPE_OFFSET];
  return host;
}

void convertDirent64InPlace(std::uint8_t* record, std::uint64_t inode, std::int64_t position, std::uint8_t type) {
  const std::uint16_t length = hostField<std::uint16_t>(record, 16);
  const HostDirectoryRecord converted = head(inode, position, length, type);
  hostRecordToI386(i386record::DIRENT64, &converted, record);
}

HostDirectoryRecord readHostOldDirent(const std::uint8_t* record) {
  HostDirectoryRecord host = readHostHead(record);
  host.name = reinterpret_cast<const char*>(record + HOST_DIRENT_NAME_OFFSET);
  return host;
}

std::uint32_t putI386OldDirent(std::uint8_t* image, const HostDirectoryRecord& host, std::uint64_t inode,
                               std::int64_t position) {
  // The limit keeps the record within 10 + 255 + 1 = 266 bytes, the room the caller provides.
  const std::uint16_t nameLength = host.length <= LONGEST_NAME ? host.length : LONGEST_NAME;
  const HostDirectoryRecord converted = head(inode, position, nameLength, 0);
  hostRecordToI386(i386record::OLD_DIRENT, &converted, image);
  std::memcpy(image + I386_OLD_DIRENT_HEADER_BYTES, host.name, nameLength);
  // The NUL is written here because the copy above takes only the name's characters; "abc" gives a
  // record of 14 bytes.
  image[I386_OLD_DIRENT_HEADER_BYTES + nameLength] = '\0';
  return I386_OLD_DIRENT_HEADER_BYTES + nameLength + 1u;
}
