#include "fuse/syscalls-Slinux-Sx86/I386FileLayouts.h"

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
