#pragma once

#include <cstdint>
#include <unistd.h>

// The host page size (read once) and roundings to it; every rounding, page mask and
// per-page count of translation memory uses it.
namespace HostPage {

inline std::uint64_t size() {
  static const std::uint64_t bytes = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

inline std::uint64_t roundUp(std::uint64_t value) { return (value + size() - 1) & ~(size() - 1); }

inline std::uint64_t roundDown(std::uint64_t value) { return value & ~(size() - 1); }

}  // namespace HostPage
