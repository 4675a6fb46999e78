#pragma once

#include <csignal>

// Bit operations on a host signal set that, unlike the C library's, also accept the two
// real-time signals the library reserves for itself (32 and 33). Signal n is bit n - 1.
namespace HostSignalSet {

constexpr unsigned WORD_BITS = 8 * sizeof(unsigned long);

inline bool contains(const sigset_t& set, int signal) {
  unsigned bit = static_cast<unsigned>(signal - 1);
  return (set.__val[bit / WORD_BITS] >> (bit % WORD_BITS)) & 1;
}

inline void add(sigset_t& set, int signal) {
  unsigned bit = static_cast<unsigned>(signal - 1);
  set.__val[bit / WORD_BITS] |= 1ul << (bit % WORD_BITS);
}

inline void remove(sigset_t& set, int signal) {
  unsigned bit = static_cast<unsigned>(signal - 1);
  set.__val[bit / WORD_BITS] &= ~(1ul << (bit % WORD_BITS));
}

inline void clear(sigset_t& set) {
  for (unsigned long& word : set.__val) word = 0;
}

}  // namespace HostSignalSet
