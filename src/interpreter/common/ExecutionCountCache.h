#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class GenericSubjectInterpreter;

// How often the interpreter reached each block start: one process-wide set-associative
// table of 8192 sets of 4 ways with a shared victim set of 4 entries. All threads use it
// without a lock; every word is read and written with relaxed 32-bit atomics, so a race
// can lose a count or pair an address with another entry's count, never more.
class ExecutionCountCache {
 public:
  struct Entry {
    std::uint32_t address;
    std::uint32_t count;
  };

  static constexpr unsigned SET_COUNT = 8192;
  static constexpr unsigned WAYS = 4;
  static constexpr unsigned ENTRY_COUNT = SET_COUNT * WAYS + WAYS;  // sets, then the victim set
  static constexpr std::uint32_t EMPTY_ADDRESS = 0xFFFFFFFF;
  static constexpr std::uint32_t INITIAL_REPLACEMENT_WORD = 0x51F6C929;

  static unsigned setOf(SubjectAddress address) { return (address >> 2) & (SET_COUNT - 1); }

  // The count of an address; creates nothing.
  static std::uint32_t getCount(SubjectAddress address);
  // One more arrival at a block start: counts it, or asks `interpreter` for translation
  // (status 1) once the count has reached TRANSLATION_THRESHOLD.
  static void countBlockStart(SubjectAddress address, GenericSubjectInterpreter* interpreter);
  // The address's count := TRANSLATION_THRESHOLD + 2.
  static void markForTranslation(SubjectAddress address);
  // Empties every entry whose address lies in [low, high].
  static void invalidateRange(SubjectAddress low, SubjectAddress high);

  // Access for tests: the entries in storage order, the replacement word, and a reset to
  // the initial state.
  static Entry entryAt(unsigned index);
  static std::uint32_t replacementWord();
  static void resetForTesting();
};
