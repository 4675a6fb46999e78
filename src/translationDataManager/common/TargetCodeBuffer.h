#pragma once

#include <cstddef>
#include <cstdint>

#include "utilities/common/TargetAddress.h"

// A writable region of a code store as the back end fills it: the next word to write
// (also the current position), the first word, the first byte after the region and
// whether every word so far has been written. A word that does not fit clears ok, which
// stays clear; positions keep advancing, so a block that overflows is still generated to
// its end with consistent sizes and offsets, and its generator retries elsewhere.
struct TargetCodeBuffer {
  std::uint32_t* current = nullptr;
  std::uint32_t* start = nullptr;
  TargetAddress end = 0;
  bool ok = false;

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
      *current = word;
    } else {
      ok = false;
    }
    ++current;
  }

  TargetAddress position() const { return reinterpret_cast<TargetAddress>(current); }
  TargetAddress startAddress() const { return reinterpret_cast<TargetAddress>(start); }
};
