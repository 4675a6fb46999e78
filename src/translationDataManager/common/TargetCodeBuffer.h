#pragma once

#include <cstddef>
#include <cstdint>

#include "utilities/common/TargetAddress.h"

// A writable region of a code store as the back end fills it: the next word to write
// (also the current position), the first word, the first byte after the region and
// whether every word so far has been written. A word that does not fit clears ok, which
// stays clear; positions keep advancing, so a block that overflows is still generated to
// its end with consistent sizes and offsets, and its generator retries elsewhere.
// Positions are where the code will run; stores go writeDistance bytes above them, into
// the region's write view when it has one (0 when the code is written in place).
struct TargetCodeBuffer {
  std::uint32_t* current = nullptr;
  std::uint32_t* start = nullptr;
  TargetAddress end = 0;
  bool ok = false;
  std::int64_t writeDistance = 0;

  TargetCodeBuffer() = default;
  // A region of `bytes` bytes at `memory`, empty and ok.
  TargetCodeBuffer(void* memory, std::size_t bytes)
      : current(static_cast<std::uint32_t*>(memory)),
        start(static_cast<std::uint32_t*>(memory)),
        end(reinterpret_cast<TargetAddress>(memory) + bytes),
        ok(true) {}

  // Stores `word` at the current word while ok and the word lies in the region, else
  // clears ok; always advances.
  void emit(std::uint32_t word) {
    if (ok && current >= start && reinterpret_cast<TargetAddress>(current) + 4 <= end) {
      *writable(current) = word;
    } else {
      ok = false;
    }
    ++current;
  }

  // Where to store the object that will run at address.
  template <typename T>
  T* writable(T* address) const {
    return reinterpret_cast<T*>(reinterpret_cast<TargetAddress>(address) + static_cast<TargetAddress>(writeDistance));
  }

  TargetAddress position() const { return reinterpret_cast<TargetAddress>(current); }
  TargetAddress startAddress() const { return reinterpret_cast<TargetAddress>(start); }
};
