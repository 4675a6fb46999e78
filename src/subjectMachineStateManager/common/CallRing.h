#pragma once

#include <cstdint>

// The last calls of a thread, for its crash report: the newest entries of a ring of 10,
// filled at the system-call entry (the call numbers) and exit (the failed calls: the number
// in the high half, the errno in the low). Each host thread keeps its own two rings.
struct CallRing {
  static constexpr std::uint32_t SIZE = 10;

  void record(std::uint32_t entry) {
    entries[position] = entry;
    if (++position == SIZE) {
      position = 0;
      wrapped = true;
    }
  }
  std::uint32_t count() const { return wrapped ? SIZE : position; }
  // The entry recorded `back` entries before the newest one.
  std::uint32_t newest(std::uint32_t back) const { return entries[(position + 2 * SIZE - 1 - back) % SIZE]; }

  static std::uint32_t failure(std::uint32_t call, std::uint32_t error) { return call << 16 | (error & 0xffff); }
  static std::uint32_t callOf(std::uint32_t entry) { return entry >> 16; }
  static std::uint32_t errorOf(std::uint32_t entry) { return entry & 0xffff; }

  std::uint32_t position = 0;
  bool wrapped = false;
  std::uint32_t entries[SIZE] = {};
};

// The calling thread's rings.
inline thread_local CallRing lastSyscallsOfThread;
inline thread_local CallRing lastErrorsOfThread;
