#pragma once

#include <cstdint>

#include "utilities/Tlinux/FaultSiteMarker.h"

// The PowerPC instructions the interpreter needs beyond what the compiler emits: word and
// doubleword reservations and the time base. The reserving loads and conditional stores
// touch subject memory, so each one is recorded as an interpreter access site (type 1).

#define VEXA_INTERPRETER_ACCESS_SITE "1"

__attribute__((always_inline)) inline std::uint32_t loadWordReserved(std::uint64_t address) {
  std::uint32_t value;
  asm volatile(VEXA_SPECIAL_SITE_ASM(VEXA_INTERPRETER_ACCESS_SITE, "lwarx %0,0,%1")
               : "=r"(value)
               : "r"(address)
               : "memory");
  return value;
}

// True when the store took place (the reservation was still held).
__attribute__((always_inline)) inline bool storeWordConditional(std::uint64_t address, std::uint32_t value) {
  std::uint32_t cr;
  asm volatile(VEXA_SPECIAL_SITE_ASM(VEXA_INTERPRETER_ACCESS_SITE, "stwcx. %1,0,%2") "mfcr %0\n\t"
               : "=r"(cr)
               : "r"(value), "r"(address)
               : "cr0", "memory");
  return (cr & 0x20000000) != 0;
}

__attribute__((always_inline)) inline std::uint64_t loadDoublewordReserved(std::uint64_t address) {
  std::uint64_t value;
  asm volatile(VEXA_SPECIAL_SITE_ASM(VEXA_INTERPRETER_ACCESS_SITE, "ldarx %0,0,%1")
               : "=r"(value)
               : "r"(address)
               : "memory");
  return value;
}

__attribute__((always_inline)) inline bool storeDoublewordConditional(std::uint64_t address, std::uint64_t value) {
  std::uint32_t cr;
  asm volatile(VEXA_SPECIAL_SITE_ASM(VEXA_INTERPRETER_ACCESS_SITE, "stdcx. %1,0,%2") "mfcr %0\n\t"
               : "=r"(cr)
               : "r"(value), "r"(address)
               : "cr0", "memory");
  return (cr & 0x20000000) != 0;
}

inline void hostFullBarrier() { asm volatile("sync" ::: "memory"); }
inline void hostReadBarrier() { asm volatile("isync" ::: "memory"); }
inline void hostWriteBarrier() { asm volatile("lwsync" ::: "memory"); }

inline std::uint64_t readHostTimeBase() {
  std::uint64_t value;
  asm volatile("mftb %0" : "=r"(value));
  return value;
}
