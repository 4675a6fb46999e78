#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>

// The host page size, asked of the system once, and roundings to it. Everything that
// needs the host's page size asks here. (The subject page maps keep a shift of their
// own, hostPageShift, which tests may set to another value.)
namespace HostPage {

// The size once asked, 0 before. Every caller that finds 0 asks and stores the same value,
// so a plain load serves: the owner of every IR node is found through the page size, many
// times for every node, and a guarded static costs a barrier on each of those reads.
inline std::atomic<std::uint64_t> knownSize{0};

[[gnu::noinline, gnu::cold]] inline std::uint64_t askSize() {
  const auto bytes = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  knownSize.store(bytes, std::memory_order_relaxed);
  return bytes;
}

inline std::uint64_t size() {
  const std::uint64_t bytes = knownSize.load(std::memory_order_relaxed);
  return bytes != 0 ? bytes : askSize();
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
