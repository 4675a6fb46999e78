#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

// The i386 layouts of the file calls' records in subject memory: every field
// little-endian, written and read with ordered accesses. The caller has checked the
// record's whole extent.

// struct stat64: 96 bytes. Host fields wider than the i386 field keep their low bits; the
// inode is stored twice, cut to 32 bits at offset 12 and whole at 88; padding is zero.
constexpr std::uint32_t I386_STAT64_BYTES = 96;
void putStat64(std::uint32_t address, const struct stat& host);

// The old 16-bit device number of a host device number v: (v & 0xFFFF) | ((v >> 12) &
// 0xFF00) of its low 32 bits.
std::uint16_t oldDeviceNumber(std::uint64_t device);

// The two older stat records, which refuse what their fields cannot hold: false (nothing
// written) for an inode, link count or size too wide, as the i386 kernel refuses them
// with EOVERFLOW. Sizes above 0x7FFFFFFF are refused, which a 32-bit off_t would read as
// negative. Ids from 0x10000 on are stored as 65534.
// struct __old_kernel_stat: 32 bytes, 16-bit fields, inode and link count below 0x10000.
constexpr std::uint32_t I386_OLD_STAT_BYTES = 32;
bool putOldStat(std::uint32_t address, const struct stat& host);
// struct stat: 64 bytes, a 32-bit inode and a 16-bit link count.
constexpr std::uint32_t I386_NEW_STAT_BYTES = 64;
bool putNewStat(std::uint32_t address, const struct stat& host);

// The file-system records, from the host's statfs record (64-bit fields), never refused.
// struct statfs: 64 bytes, every field the low 32 bits of the host's.
constexpr std::uint32_t I386_STATFS_BYTES = 64;
void putI386Statfs(std::uint32_t address, const struct statfs& host);
// struct statfs64: 84 bytes, the block and file counts whole.
constexpr std::uint32_t I386_STATFS64_BYTES = 84;
void putI386Statfs64(std::uint32_t address, const struct statfs& host);

// The host's struct ustat (32 bytes) and the i386 one (20 bytes): f_tfree, f_tinode cut to
// 32 bits, then each name up to and including its first NUL, at most 6 bytes; the bytes
// after a name's NUL are not written.
struct HostUstat {
  std::int32_t f_tfree;
  std::uint64_t f_tinode;
  char f_fname[6];
  char f_fpack[6];
};
constexpr std::uint32_t I386_USTAT_BYTES = 20;
void putI386Ustat(std::uint32_t address, const HostUstat& host);

// struct timeval and struct timespec: two signed 32-bit words each (seconds, then
// microseconds or nanoseconds). Reading sign-extends both words into the host's 64-bit
// fields, so UTIME_NOW and UTIME_OMIT pass unchanged; writing keeps their low 32 bits.
constexpr std::uint32_t I386_TIME_RECORD_BYTES = 8;
void getI386Timevals(std::uint32_t address, struct timeval* host, int count);
void getI386Timespecs(std::uint32_t address, struct timespec* host, int count);
void putI386Timeval(std::uint32_t address, const struct timeval& host);
void putI386Timespec(std::uint32_t address, const struct timespec& host);

// struct iovec: a segment's subject address and length.
constexpr std::uint32_t I386_IOVEC_BYTES = 8;
struct I386Iovec {
  std::uint32_t base;
  std::uint32_t length;
};
