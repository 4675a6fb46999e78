#pragma once

#include <cstdint>

#include "softFloat/SoftFloatTypes.h"

// The x87 state of a register file as the i386 save areas show it: status word, tag word
// and the eight registers as 80-bit values, whichever way the thread keeps them (host
// doubles with exact-integer shadows, 80-bit slots, or MMX values). `tag` is the thread's
// compatibility-tag word; `physical` a physical register number 0..7; ST(i) is physical
// register (TOP + i) & 7. Register words are read and written in the run byte order.

// Whether physical register `physical` is empty, and the stack top, as the tag keeps them.
bool x87RegisterEmpty(std::uint64_t tag, unsigned physical);
unsigned x87StackTop(std::uint64_t tag);

// The tag-word class of a register that is not empty: 0 valid, 1 zero, 2 special.
unsigned getX87TagClassFromTargetContext(const std::uint32_t* registers, std::uint64_t tag, unsigned physical);
// The register's value in 80-bit form.
floatx80 getX87RegisterAsFloatx80(const std::uint32_t* registers, std::uint64_t tag, unsigned physical);

// The status word: C0..C3 in bits 8, 9, 10 and 14, TOP in bits 11-13, the stack fault in
// bit 6; every other bit 0.
std::uint32_t formX87StatusWord(const std::uint32_t* registers, std::uint64_t tag);
// The full tag word: two bits per physical register, 3 for an empty one.
std::uint32_t formX87TagWord(const std::uint32_t* registers, std::uint64_t tag);

// The reverse of formX87StatusWord: TOP and the stack fault into the tag, C0..C3 into
// their words.
void applyX87StatusWord(std::uint32_t* registers, std::uint64_t* tag, std::uint32_t statusWord);
// Chooses the 80-bit bit of the tag for a restored tag word: under 64BIT_PLUS precision it
// is set exactly when some register is not empty, otherwise exactly under 80BIT.
void applyX87Precision(std::uint64_t* tag, std::uint32_t tagWord);
// Stores ST(0)..ST(7) into the physical registers the tag word marks as not empty, in the
// form the tag's 80-bit bit selects; empty registers are marked empty. In double mode a
// value that is an exact 64-bit integer also gets its integer shadow.
void restoreX87Registers(std::uint32_t* registers, std::uint64_t* tag, std::uint32_t tagWord, unsigned top,
                         const floatx80 stack[8]);

// The 80-bit slot of a physical register (significand, then sign and exponent).
floatx80 readX87Slot80(const std::uint32_t* registers, unsigned physical);
void writeX87Slot80(std::uint32_t* registers, unsigned physical, floatx80 value);
