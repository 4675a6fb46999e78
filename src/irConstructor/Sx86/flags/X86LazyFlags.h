// Turns the lazy flag state a thread carries (its tag's lazy field, the lazy words, a
// pending x87 compare and a pending FSTSW AX) into the real flag words, x87 condition words
// and AX of its register file, and marks the tag rectified. Built on the caller's stack for
// one call; it builds no IR.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/flags/X86LazyState.h"

class X86LazyFlags {
 public:
  typedef void (*Routine)(X86LazyFlags* flags);

  // Rectifies the register file (in its run byte order) whose compatibility-tag word is
  // *tag; the tag is rewritten in place.
  static void rectify(std::uint32_t* registerFile, std::uint64_t* tag);

  // The x87 condition words C0-C3 from a pending compare; clears bit 33 of the copy.
  void rectifyPendingX87();
  // A, B and C of the state in the copy's operand sources and the lazy words.
  void loadOperands();
  // The x87 status word without its exception bits, from the condition words and the copy.
  std::uint32_t buildX87StatusWord() const;
  void compareX87Operands();

  // The row of the kinds that never stand in a tag: an internal error.
  static void rectifyUnimplemented(X86LazyFlags* flags);

  // Register-file words in their plain values.
  std::uint32_t word(std::uint32_t id) const;
  void setWord(std::uint32_t id, std::uint32_t value);
  void setFlag(X86FlagId flag, std::uint32_t value) { setWord(24 + flag, value & 1); }

  std::uint32_t* registerFile;
  std::uint64_t tag;
  std::uint32_t a;
  std::uint32_t b;
  std::uint32_t c;
  double first;
  double second;
  // The decoded kind and its size in bits (0 for a sizeless kind).
  std::uint32_t kind;
  std::uint32_t size;
};

// One routine per kind, called with the decoded state.
extern const X86LazyFlags::Routine lazyRectifyRoutines[lazykind::COUNT];
