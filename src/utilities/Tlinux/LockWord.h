#pragma once

#include <cstdint>

// Takes a 32-bit lock word for an owner: a full barrier, then a load-reserve /
// store-conditional loop that stores the owner only while the word is 0 and repeats only
// when the reservation was lost, then isync. Returns the value the word held: 0 means the
// word is now taken.
inline std::uint32_t takeLockWord(volatile std::uint32_t* word, std::uint32_t owner) {
  std::uint32_t held;
  asm volatile(
      "sync\n"
      "1:\tlwarx %0,0,%1\n"
      "\tcmpwi %0,0\n"
      "\tbne- 2f\n"
      "\tstwcx. %2,0,%1\n"
      "\tbne- 1b\n"
      "2:\tisync\n"
      : "=&r"(held)
      : "r"(word), "r"(owner)
      : "cr0", "memory");
  return held;
}

// Frees a lock word with release ordering.
inline void freeLockWord(volatile std::uint32_t* word) {
  asm volatile("lwsync" ::: "memory");
  *word = 0;
}
