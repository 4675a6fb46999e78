#include "fuse/syscalls-Slinux-Sx86/I386FileLayouts.h"

#include <algorithm>
#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"

namespace {

// A little-endian image of a record, built on the host and copied out in one go.
template <std::size_t N>
struct LittleEndianImage {
  std::uint8_t bytes[N] = {};

  void put(std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::int64_t signedWord(std::size_t offset) const {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word |= std::uint32_t{bytes[offset + i]} << (8 * i);
    return static_cast<std::int32_t>(word);
  }
};

// The two words of the time record at address, each sign-extended.
void getTimeWords(std::uint32_t address, std::int64_t* seconds, std::int64_t* fraction) {
  LittleEndianImage<I386_TIME_RECORD_BYTES> image;
  copyFromSubject(image.bytes, address, sizeof image.bytes);
  *seconds = image.signedWord(0);
  *fraction = image.signedWord(4);
}

// count records from address into host, the fraction word to the member given.
template <typename Record, typename Fraction, Fraction Record::*fraction>
void getTimeRecords(std::uint32_t address, Record* host, int count) {
  for (int i = 0; i < count; ++i) {
    std::int64_t seconds;
    std::int64_t part;
    getTimeWords(address + I386_TIME_RECORD_BYTES * static_cast<std::uint32_t>(i), &seconds, &part);
    host[i].tv_sec = seconds;
    host[i].*fraction = part;
  }
}

void putTimeWords(std::uint32_t address, std::int64_t seconds, std::int64_t fraction) {
  LittleEndianImage<I386_TIME_RECORD_BYTES> image;
  image.put(0, static_cast<std::uint64_t>(seconds), 4);
  image.put(4, static_cast<std::uint64_t>(fraction), 4);
  copyToSubject(address, image.bytes, sizeof image.bytes);
}

}  // namespace

void putStat64(std::uint32_t address, const struct stat& host) {
  LittleEndianImage<I386_STAT64_BYTES> image;
  image.put(0, host.st_dev, 8);
  image.put(12, host.st_ino, 4);
  image.put(16, host.st_mode, 4);
  image.put(20, host.st_nlink, 4);
  image.put(24, host.st_uid, 4);
  image.put(28, host.st_gid, 4);
  image.put(32, host.st_rdev, 8);
  image.put(44, static_cast<std::uint64_t>(host.st_size), 8);
  image.put(52, static_cast<std::uint64_t>(host.st_blksize), 4);
  image.put(56, static_cast<std::uint64_t>(host.st_blocks), 8);
  image.put(64, static_cast<std::uint64_t>(host.st_atim.tv_sec), 4);
  image.put(68, static_cast<std::uint64_t>(host.st_atim.tv_nsec), 4);
  image.put(72, static_cast<std::uint64_t>(host.st_mtim.tv_sec), 4);
  image.put(76, static_cast<std::uint64_t>(host.st_mtim.tv_nsec), 4);
  image.put(80, static_cast<std::uint64_t>(host.st_ctim.tv_sec), 4);
  image.put(84, static_cast<std::uint64_t>(host.st_ctim.tv_nsec), 4);
  image.put(88, host.st_ino, 8);
  copyToSubject(address, image.bytes, sizeof image.bytes);
}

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

namespace {

// Both statfs records: type and block size, the five counts (countWidth bytes each), then
// the file-system id's two words, name length, fragment size, flags and four spares, 32
// bits each.
template <std::size_t N>
void putStatfsRecord(std::uint32_t address, const struct statfs& host, std::size_t countWidth) {
  LittleEndianImage<N> image;
  image.put(0, static_cast<std::uint64_t>(host.f_type), 4);
  image.put(4, static_cast<std::uint64_t>(host.f_bsize), 4);
  const std::uint64_t counts[] = {host.f_blocks, host.f_bfree, host.f_bavail, host.f_files, host.f_ffree};
  std::size_t offset = 8;
  for (std::uint64_t count : counts) {
    image.put(offset, count, countWidth);
    offset += countWidth;
  }
  int fsid[2];
  std::memcpy(fsid, &host.f_fsid, sizeof fsid);
  const std::uint64_t tail[] = {static_cast<std::uint32_t>(fsid[0]), static_cast<std::uint32_t>(fsid[1]),
                                static_cast<std::uint64_t>(host.f_namelen), static_cast<std::uint64_t>(host.f_frsize),
                                static_cast<std::uint64_t>(host.f_flags), static_cast<std::uint64_t>(host.f_spare[0]),
                                static_cast<std::uint64_t>(host.f_spare[1]), static_cast<std::uint64_t>(host.f_spare[2]),
                                static_cast<std::uint64_t>(host.f_spare[3])};
  for (std::uint64_t word : tail) {
    image.put(offset, word, 4);
    offset += 4;
  }
  copyToSubject(address, image.bytes, sizeof image.bytes);
}

}  // namespace

void putI386Statfs(std::uint32_t address, const struct statfs& host) {
  putStatfsRecord<I386_STATFS_BYTES>(address, host, 4);
}

void putI386Statfs64(std::uint32_t address, const struct statfs& host) {
  putStatfsRecord<I386_STATFS64_BYTES>(address, host, 8);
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
  getTimeRecords<struct timeval, suseconds_t, &timeval::tv_usec>(address, host, count);
}

void getI386Timespecs(std::uint32_t address, struct timespec* host, int count) {
  getTimeRecords<struct timespec, long, &timespec::tv_nsec>(address, host, count);
}

void putI386Timeval(std::uint32_t address, const struct timeval& host) {
  putTimeWords(address, host.tv_sec, host.tv_usec);
}

void putI386Timespec(std::uint32_t address, const struct timespec& host) {
  putTimeWords(address, host.tv_sec, host.tv_nsec);
}
