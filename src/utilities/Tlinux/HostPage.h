#pragma once

#include <unistd.h>

#include <cstdint>

// The host page size, asked of the system once, and roundings to it. Everything that
// needs the host's page size asks here. (The subject page maps keep a shift of their
// own, hostPageShift, which tests may set to another value.)
namespace HostPage {

inline std::uint64_t size() {
  static const std::uint64_t bytes = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

// log2 of size().
inline unsigned shift() {
  static const unsigned bits = [] {
    unsigned value = 0;
    while ((std::uint64_t{1} << value) < size()) ++value;
    return value;
  }();
  return bits;
}

inline std::uint64_t roundUp(std::uint64_t value) { return (value + size() - 1) & ~(size() - 1); }

inline std::uint64_t roundDown(std::uint64_t value) { return value & ~(size() - 1); }

}  // namespace HostPage
