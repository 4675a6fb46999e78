/*
 * Writes the file calls' results into subject memory and reads their time arguments from it,
 * through the i386record layouts. Most functions pass the host record straight to the shared
 * helpers. The two older stat forms first test whether the values fit, then convert a narrowed
 * copy, so a refusal happens before subject memory is touched.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

void putStat64(std::uint32_t address, const struct stat& host) { putI386Records(i386record::STAT64, address, &host); }

std::uint16_t oldDeviceNumber(std::uint64_t device) {
  const std::uint32_t low = static_cast<std::uint32_t>(device);
  // Bits 20 to 27 are merged into the high byte: 0x12300845 gives 0x0845 | 0x2300 = 0x2B45.
  return static_cast<std::uint16_t>((low & 0xFFFF) | ((low >> 12) & 0xFF00));
}

namespace {

// What the older stat records cannot hold: the largest inode and link count, and sizes
// a 32-bit off_t reads as positive.
constexpr std::uint64_t LARGEST_32BIT_SIZE = 0x7FFFFFFF;
constexpr std::uint64_t LARGEST_16BIT = 0xFFFF;
// Stands in for a user or group id too wide for 16 bits.
constexpr std::uint32_t OVERFLOW_ID = 65534;

// The size is compared as unsigned, so a negative one becomes huge and is refused as well.
bool fitsOlderStat(const struct stat& host, std::uint64_t largestInode) {
  return host.st_ino <= largestInode && host.st_nlink <= LARGEST_16BIT &&
         static_cast<std::uint64_t>(host.st_size) <= LARGEST_32BIT_SIZE;
}

// 65535 still fits and is kept; 70000 becomes 65534.
std::uint32_t id16(std::uint32_t id) { return id <= LARGEST_16BIT ? id : OVERFLOW_ID; }

}  // namespace

namespace {

// The host record narrowed as the older records hold it: the old device numbers and the
// 16-bit ids.
struct stat olderStat(const struct stat& host) {
  // Narrowing works on a copy, which leaves the caller's record as it was.
  struct stat older = host;
  older.st_dev = oldDeviceNumber(host.st_dev);
  older.st_rdev = oldDeviceNumber(host.st_rdev);
  older.st_uid = id16(host.st_uid);
  older.st_gid = id16(host.st_gid);
  return older;
}

}  // namespace

bool putOldStat(std::uint32_t address, const struct stat& host) {
  // Inode 65536 is already refused here, while putNewStat accepts it.
  if (!fitsOlderStat(host, LARGEST_16BIT)) return false;
  const struct stat older = olderStat(host);
  putI386Records(i386record::OLD_STAT, address, &older);
  return true;
}

bool putNewStat(std::uint32_t address, const struct stat& host) {
  // Only the inode limit is wider than in putOldStat; the limits on link count and size are the
  // same.
  if (!fitsOlderStat(host, 0xFFFFFFFF)) return false;
  const struct stat older = olderStat(host);
  putI386Records(i386record::NEW_STAT, address, &older);
  return true;
}

void putI386Statfs(std::uint32_t address, const struct statfs& host) {
  putI386Records(i386record::STATFS, address, &host);
}

void putI386Statfs64(std::uint32_t address, const struct statfs& host) {
  putI386Records(i386record::STATFS64, address, &host);
}

void putI386Ustat(std::uint32_t address, const HostUstat& host) { putI386Records(i386record::USTAT, address, &host); }

void getI386Timevals(std::uint32_t address, struct timeval* host, int count) {
  // The count becomes unsigned, so the caller must not pass a negative one.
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
