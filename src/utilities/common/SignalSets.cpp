/*
 * Combines and tests signal sets as plain 64-bit words, so the bits of the whole 128-byte object
 * count, whether or not they stand for a signal.
 */
#include "utilities/common/SignalSets.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr int words = 16;
static_assert(sizeof(sigset_t) == words * sizeof(std::uint64_t), "a host signal set is 16 64-bit words");

// Works on a copy, so out may be the same set as either operand, and memcpy avoids reading
// sigset_t through another type.
void load(std::uint64_t (&out)[words], const sigset_t* set) { std::memcpy(out, set, sizeof out); }
}  // namespace

int sigsetUnion(sigset_t* out, const sigset_t* a, const sigset_t* b) {
  std::uint64_t left[words], right[words];
  load(left, a);
  load(right, b);
  for (int i = 0; i < words; ++i) left[i] |= right[i];
  std::memcpy(out, left, sizeof left);
  return 0;
}

int sigsetDifference(sigset_t* out, const sigset_t* a, const sigset_t* b) {
  std::uint64_t left[words], right[words];
  load(left, a);
  load(right, b);
  // For example, 6 without 2 leaves 4, and bits set only in b have no effect.
  for (int i = 0; i < words; ++i) left[i] &= ~right[i];
  std::memcpy(out, left, sizeof left);
  return 0;
}

bool sigsetIsEmpty(const sigset_t* set) {
  std::uint64_t value[words];
  load(value, set);
  for (std::uint64_t word : value)
    if (word != 0) return false;
  return true;
}
