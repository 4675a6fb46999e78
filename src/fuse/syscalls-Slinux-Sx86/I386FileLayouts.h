#pragma once

#include <sys/stat.h>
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

// struct timeval and struct timespec: two signed 32-bit words each (seconds, then
// microseconds or nanoseconds). Reading sign-extends both words into the host's 64-bit
// fields, so UTIME_NOW and UTIME_OMIT pass unchanged; writing keeps their low 32 bits.
constexpr std::uint32_t I386_TIME_RECORD_BYTES = 8;
void getI386Timevals(std::uint32_t address, struct timeval* host, int count);
void getI386Timespecs(std::uint32_t address, struct timespec* host, int count);
void putI386Timeval(std::uint32_t address, const struct timeval& host);
void putI386Timespec(std::uint32_t address, const struct timespec& host);
