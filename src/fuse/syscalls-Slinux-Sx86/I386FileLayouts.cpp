#include "fuse/syscalls-Slinux-Sx86/I386FileLayouts.h"

#include <algorithm>
#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux-Sx86/I386RecordTables.h"
#include "fuse/vocabulary/LittleEndianFields.h"

namespace {

// A little-endian image of a record, built on the host and copied out in one go.
template <std::size_t N>
struct LittleEndianImage {
  std::uint8_t bytes[N] = {};

  void put(std::size_t offset, std::uint64_t value, std::size_t width) { storeLittle(bytes + offset, width, value); }
};

}  // namespace

void putStat64(std::uint32_t address, const struct stat& host) { putI386Records(i386record::STAT64, address, &host); }

std::uint16_t oldDeviceNumber(std::uint64_t device) {
  const std::uint32_t low = static_cast<std::uint32_t>(device);
  return static_cast<std::uint16_t>((low & 0xFFFF) | ((low >> 12) & 0xFF00));
}

namespace {

// What the older stat records cannot hold: the largest inode and link count, and sizes
// a 32-bit off_t reads as positive.
constexpr std::uint64_t LARGEST_32BIT_SIZE = 0x7FFFFFFF;
constexpr std::uint64_t LARGEST_16BIT = 0xFFFF;
constexpr std::uint32_t OVERFLOW_ID = 65534;

bool fitsOlderStat(const struct stat& host, std::uint64_t largestInode) {
  return host.st_ino <= largestInode && host.st_nlink <= LARGEST_16BIT &&
         static_cast<std::uint64_t>(host.st_size) <= LARGEST_32BIT_SIZE;
}

std::uint32_t id16(std::uint32_t id) { return id <= LARGEST_16BIT ? id : OVERFLOW_ID; }

}  // namespace

namespace {

// Both older stat records, field after field: the two device numbers and the inode number
// numberWidth bytes wide, mode, link count and ids 16 bits wide, then the size on a 32-bit
// boundary; the newer record adds block size and block count and the nanoseconds after
// each time's seconds.
template <std::size_t N>
void putOlderStatRecord(std::uint32_t address, const struct stat& host, std::size_t numberWidth, bool newer) {
  LittleEndianImage<N> image;
  std::size_t offset = 0;
  auto next = [&](std::uint64_t value, std::size_t width) {
    image.put(offset, value, width);
    offset += width;
  };
  next(oldDeviceNumber(host.st_dev), numberWidth);
  next(host.st_ino, numberWidth);
  next(host.st_mode, 2);
  next(host.st_nlink, 2);
  next(id16(host.st_uid), 2);
  next(id16(host.st_gid), 2);
  next(oldDeviceNumber(host.st_rdev), numberWidth);
  offset = (offset + 3) & ~std::size_t{3};
  next(static_cast<std::uint64_t>(host.st_size), 4);
  if (newer) {
    next(static_cast<std::uint64_t>(host.st_blksize), 4);
    next(static_cast<std::uint64_t>(host.st_blocks), 4);
  }
  for (const struct timespec& time : {host.st_atim, host.st_mtim, host.st_ctim}) {
    next(static_cast<std::uint64_t>(time.tv_sec), 4);
    if (newer) next(static_cast<std::uint64_t>(time.tv_nsec), 4);
  }
  copyToSubject(address, image.bytes, sizeof image.bytes);
}

}  // namespace

bool putOldStat(std::uint32_t address, const struct stat& host) {
  if (!fitsOlderStat(host, LARGEST_16BIT)) return false;
  putOlderStatRecord<I386_OLD_STAT_BYTES>(address, host, 2, false);
  return true;
}

bool putNewStat(std::uint32_t address, const struct stat& host) {
  if (!fitsOlderStat(host, 0xFFFFFFFF)) return false;
  putOlderStatRecord<I386_NEW_STAT_BYTES>(address, host, 4, true);
  return true;
}

void putI386Statfs(std::uint32_t address, const struct statfs& host) {
  putI386Records(i386record::STATFS, address, &host);
}

void putI386Statfs64(std::uint32_t address, const struct statfs& host) {
  putI386Records(i386record::STATFS64, address, &host);
}

void putI386Ustat(std::uint32_t address, const HostUstat& host) {
  // Only the bytes up to each name's NUL are written: the record is stored in parts.
  LittleEndianImage<I386_USTAT_BYTES> image;
  image.put(0, static_cast<std::uint32_t>(host.f_tfree), 4);
  image.put(4, host.f_tinode, 4);
  copyToSubject(address, image.bytes, 8);
  const std::size_t nameLength = strnlen(host.f_fname, sizeof host.f_fname);
  const std::size_t packLength = strnlen(host.f_fpack, sizeof host.f_fpack);
  copyToSubject(address + 8, host.f_fname, static_cast<std::uint32_t>(std::min(nameLength + 1, sizeof host.f_fname)));
  copyToSubject(address + 14, host.f_fpack, static_cast<std::uint32_t>(std::min(packLength + 1, sizeof host.f_fpack)));
}

void getI386Timevals(std::uint32_t address, struct timeval* host, int count) {
  getI386Records(i386record::TIMEVAL, address, host, static_cast<std::uint32_t>(count));
}

void getI386Timespecs(std::uint32_t address, struct timespec* host, int count) {
  getI386Records(i386record::TIMESPEC, address, host, static_cast<std::uint32_t>(count));
}

void putI386Timeval(std::uint32_t address, const struct timeval& host) {
  putI386Records(i386record::TIMEVAL, address, &host);
}

void putI386Timespec(std::uint32_t address, const struct timespec& host) {
  putI386Records(i386record::TIMESPEC, address, &host);
}
