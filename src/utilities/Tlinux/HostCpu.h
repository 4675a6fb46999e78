#pragma once

// The PowerPC instructions the translator issues itself, beyond what the compiler emits:
// barriers, reservations, byte-reversed accesses of subject memory, cache-block operations,
// the time base, VRSAVE and the switch of the thread's byte order. Nothing outside the
// host layer writes inline assembly; it calls these (assembly sources use the macros of
// the assembler part).

#ifdef __ASSEMBLER__
/* clang-format off */

#include <sys/syscall.h>

/* Switches the whole thread's data order with prctl(PR_SET_ENDIAN, \order); r3, r4 and
   r12 live on in r15, r16 and r17 across the call, which AFTER_SWITCH puts back. The
   result is not examined. */
#define PR_SET_ENDIAN 20
#define PR_ENDIAN_BIG 0
#define PR_ENDIAN_LITTLE 1
.macro SWITCH_ENDIAN order
	mr	%r15, %r3
	mr	%r16, %r4
	mr	%r17, %r12
	li	%r0, SYS_prctl
	li	%r3, PR_SET_ENDIAN
	li	%r4, \order
	sc
.endm
.macro AFTER_SWITCH
	mr	%r3, %r15
	mr	%r4, %r16
	mr	%r12, %r17
.endm

/* clang-format on */
#else

#include <cstdint>

#include "utilities/Tlinux/FaultSiteMarker.h"

// ---------------------------------------------------------------------------- barriers

// Orders every pair of accesses.
inline void hostFullBarrier() { asm volatile("sync" ::: "memory"); }
// Discards prefetched instructions; after a load (or a load-reserve loop) it keeps later
// accesses behind it.
inline void hostReadBarrier() { asm volatile("isync" ::: "memory"); }
// Orders every pair of accesses except a store followed by a load.
inline void hostWriteBarrier() { asm volatile("lwsync" ::: "memory"); }

// ------------------------------------------------------------- interpreter access sites

// Interpreter accesses of subject memory are special sites of this type: a fault on one of
// them is known as the interpreter's.
#define VEXA_INTERPRETER_ACCESS_SITE "1"

// One access form per width and byte order. Each form is its own always-inline function
// holding one recorded instruction, so every caller gets a site of its own. Subject memory
// is little-endian: the Swapped forms reverse the bytes (byte accesses need no reversal).
#define VEXA_INTERPRETER_LOAD_FORM(name, Value, instruction)                                 \
  __attribute__((always_inline)) inline Value name(std::uint64_t address) {                  \
    Value value;                                                                             \
    asm volatile(VEXA_SPECIAL_SITE_ASM(VEXA_INTERPRETER_ACCESS_SITE, instruction " %0,0,%1") \
                 : "=r"(value)                                                               \
                 : "r"(address)                                                              \
                 : "memory");                                                                \
    return value;                                                                            \
  }
#define VEXA_INTERPRETER_STORE_FORM(name, Value, instruction)                                \
  __attribute__((always_inline)) inline void name(std::uint64_t address, Value value) {      \
    asm volatile(VEXA_SPECIAL_SITE_ASM(VEXA_INTERPRETER_ACCESS_SITE, instruction " %0,0,%1") \
                 :                                                                           \
                 : "r"(value), "r"(address)                                                  \
                 : "memory");                                                                \
  }

//                         name                    value          instruction
VEXA_INTERPRETER_LOAD_FORM(loadSwappedAtSite8, std::uint32_t, "lbzx")
VEXA_INTERPRETER_LOAD_FORM(loadSwappedAtSite16, std::uint32_t, "lhbrx")
VEXA_INTERPRETER_LOAD_FORM(loadSwappedAtSite32, std::uint32_t, "lwbrx")
VEXA_INTERPRETER_LOAD_FORM(loadSwappedAtSite64, std::uint64_t, "ldbrx")
VEXA_INTERPRETER_STORE_FORM(storeSwappedAtSite8, std::uint32_t, "stbx")
VEXA_INTERPRETER_STORE_FORM(storeSwappedAtSite16, std::uint32_t, "sthbrx")
VEXA_INTERPRETER_STORE_FORM(storeSwappedAtSite32, std::uint32_t, "stwbrx")
VEXA_INTERPRETER_STORE_FORM(storeSwappedAtSite64, std::uint64_t, "stdbrx")

// Word and doubleword reservations, in host byte order.
VEXA_INTERPRETER_LOAD_FORM(loadWordReserved, std::uint32_t, "lwarx")
VEXA_INTERPRETER_LOAD_FORM(loadDoublewordReserved, std::uint64_t, "ldarx")

#undef VEXA_INTERPRETER_LOAD_FORM
#undef VEXA_INTERPRETER_STORE_FORM

// True when the store took place (the reservation was still held).
#define VEXA_INTERPRETER_CONDITIONAL_STORE_FORM(name, Value, instruction)                                  \
  __attribute__((always_inline)) inline bool name(std::uint64_t address, Value value) {                    \
    std::uint32_t cr;                                                                                      \
    asm volatile(VEXA_SPECIAL_SITE_ASM(VEXA_INTERPRETER_ACCESS_SITE, instruction " %1,0,%2") "mfcr %0\n\t" \
                 : "=r"(cr)                                                                                \
                 : "r"(value), "r"(address)                                                                \
                 : "cr0", "memory");                                                                       \
    return (cr & 0x20000000) != 0;                                                                         \
  }
VEXA_INTERPRETER_CONDITIONAL_STORE_FORM(storeWordConditional, std::uint32_t, "stwcx.")
VEXA_INTERPRETER_CONDITIONAL_STORE_FORM(storeDoublewordConditional, std::uint64_t, "stdcx.")
#undef VEXA_INTERPRETER_CONDITIONAL_STORE_FORM

// ---------------------------------------------------------------------------- the rest

// Makes instructions just written to [start, end) visible to instruction fetch: each data
// block is written back (dcbst), then each instruction block is invalidated (icbi), with
// the barriers between. (The compiler's cache-clearing builtin emits nothing on this
// target.) The step is the smallest cache block of any PowerPC, so no block is missed.
inline void makeInstructionsVisible(void* start, void* end) {
  constexpr std::uint64_t step = 32;
  const std::uint64_t first = reinterpret_cast<std::uint64_t>(start) & ~(step - 1);
  const std::uint64_t last = reinterpret_cast<std::uint64_t>(end);
  for (std::uint64_t at = first; at < last; at += step) asm volatile("dcbst 0,%0" : : "r"(at) : "memory");
  hostFullBarrier();
  for (std::uint64_t at = first; at < last; at += step) asm volatile("icbi 0,%0" : : "r"(at) : "memory");
  hostFullBarrier();
  hostReadBarrier();
}

// One cache block at a time, for code that walks a range itself: write the data block
// holding `address` back to memory and drop it (dcbf); drop the instruction block holding it
// (icbi).
inline void flushDataCacheBlock(std::uint64_t address) { asm volatile("dcbf 0,%0" : : "r"(address) : "memory"); }
inline void invalidateInstructionCacheBlock(std::uint64_t address) {
  asm volatile("icbi 0,%0" : : "r"(address) : "memory");
}

// Zeroes the data-cache block at `address` (aligned to the block size).
inline void zeroCacheBlock(std::uint64_t address) { asm volatile("dcbz 0,%0" : : "r"(address) : "memory"); }

inline std::uint64_t readHostTimeBase() {
  std::uint64_t value;
  asm volatile("mftb %0" : "=r"(value));
  return value;
}

// Writes VRSAVE, the mask of vector registers the kernel keeps across a context switch.
inline void writeVectorSaveMask(std::uint32_t mask) { asm volatile("mtspr 256, %0" : : "r"(mask)); }

#endif
