#pragma once

#include <cstddef>
#include <cstdint>

// Thin operations on anonymous host mappings, made through the host memory layer (so a
// test can record and fail them). Each answers as the system call it stands for, except
// where said otherwise.

// mmap; the low 32 bits of the result (of MAP_FAILED too).
std::uint32_t mapLow32(std::uint64_t address, std::uint64_t length, int prot, int flags, int fd, std::uint64_t offset);
// Private zero pages with the rights given, fixed at the address unless anywhere is set
// (replacing what was mapped there); the low 32 bits of the result.
std::uint32_t mapZeroPages(std::uint64_t address, std::uint64_t length, bool read, bool write, bool execute,
                           bool anywhere);
// The fixed form: true when the mapping landed at the address.
bool mapZeroPagesAt(std::uint64_t address, std::uint64_t length, bool read, bool write, bool execute);
// The form without an address.
std::uint32_t mapZeroPagesAnywhere(std::uint64_t length, bool read, bool write, bool execute);
// munmap.
int unmapPages(std::uint64_t address, std::uint64_t length);
// mremap: the new address, or MAP_FAILED with errno set.
void* remapPages(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newSize, int flags,
                 std::uint64_t newAddress);
// memset.
void fillBytes(std::uint64_t address, int value, std::uint64_t length);
