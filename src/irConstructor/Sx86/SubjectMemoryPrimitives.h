// Loads and stores of subject memory for the substitute routines: the subject's
// little-endian byte order on the big-endian host, a read barrier before every load and
// a write barrier before every store. Addresses are host addresses of subject memory
// (the subject address itself).
#pragma once

#include <cstdint>

#include "utilities/Tlinux/HostCpu.h"

namespace subjectmemory {

template <typename Value>
inline Value load(std::uint64_t address) {
  hostReadBarrier();
  return *reinterpret_cast<const volatile Value*>(address);
}
template <typename Value>
inline void store(std::uint64_t address, Value value) {
  hostWriteBarrier();
  *reinterpret_cast<volatile Value*>(address) = value;
}

}  // namespace subjectmemory

inline std::uint64_t subjectLoadU8(std::uint64_t address) { return subjectmemory::load<std::uint8_t>(address); }
inline std::int64_t subjectLoadS8(std::uint64_t address) { return std::int8_t(subjectLoadU8(address)); }
inline std::uint64_t subjectLoadU16(std::uint64_t address) {
  return __builtin_bswap16(subjectmemory::load<std::uint16_t>(address));
}
inline std::int64_t subjectLoadS16(std::uint64_t address) { return std::int16_t(subjectLoadU16(address)); }
inline std::uint64_t subjectLoadU32(std::uint64_t address) {
  return __builtin_bswap32(subjectmemory::load<std::uint32_t>(address));
}
inline std::int64_t subjectLoadS32(std::uint64_t address) { return std::int32_t(subjectLoadU32(address)); }
// Two 32-bit accesses, not atomic: the word at the address is the low half.
inline std::uint64_t subjectLoad64(std::uint64_t address) {
  hostReadBarrier();
  std::uint64_t low = __builtin_bswap32(*reinterpret_cast<const volatile std::uint32_t*>(address));
  std::uint64_t high = __builtin_bswap32(*reinterpret_cast<const volatile std::uint32_t*>(address + 4));
  return high << 32 | low;
}

inline void subjectStore8(std::uint64_t address, std::uint64_t value) {
  subjectmemory::store<std::uint8_t>(address, std::uint8_t(value));
}
inline void subjectStore16(std::uint64_t address, std::uint64_t value) {
  subjectmemory::store<std::uint16_t>(address, __builtin_bswap16(std::uint16_t(value)));
}
inline void subjectStore32(std::uint64_t address, std::uint64_t value) {
  subjectmemory::store<std::uint32_t>(address, __builtin_bswap32(std::uint32_t(value)));
}
// One 64-bit access.
inline void subjectStore64(std::uint64_t address, std::uint64_t value) {
  subjectmemory::store<std::uint64_t>(address, __builtin_bswap64(value));
}

// One atomic 64-bit compare and swap of the quadword at an address that is a multiple of 8:
// equal to *expected, replacement is stored and the result is true; otherwise *expected
// receives the quadword, memory unchanged, and the result is false. A full barrier on
// either side.
inline bool subjectCompareAndSwap64(std::uint64_t address, std::uint64_t* expected, std::uint64_t replacement) {
  std::uint64_t seen = __builtin_bswap64(*expected);
  const bool equal = __atomic_compare_exchange_n(reinterpret_cast<std::uint64_t*>(address), &seen,
                                                 __builtin_bswap64(replacement), false, __ATOMIC_SEQ_CST,
                                                 __ATOMIC_SEQ_CST);
  if (!equal) *expected = __builtin_bswap64(seen);
  return equal;
}
