#pragma once

#include <cstdint>

#include "x86Decoder/X86ProcessorIdentity.h"

// What CPUID answers, the same for the interpreter and translated code: leaf 0 names the
// vendor; every other leaf, the extended ones included, gives leaf 1.
struct X86CpuidAnswer {
  std::uint32_t eax, ebx, ecx, edx;
};

namespace x86cpuid {

constexpr std::uint32_t HIGHEST_LEAF = 1;
constexpr std::uint32_t SIGNATURE = 0x601;  // family 6, model 0, stepping 1
constexpr char VENDOR[13] = "Brannok-Vexa";

// Four characters of the vendor name as x86 holds them: the first in the lowest byte.
constexpr std::uint32_t vendorWord(std::uint32_t first) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(VENDOR[first])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(VENDOR[first + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(VENDOR[first + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(VENDOR[first + 3])) << 24;
}

}  // namespace x86cpuid

// The answer to leaf (EAX) with the processor switches as given.
constexpr X86CpuidAnswer x86CpuidAnswer(std::uint32_t leaf, bool mmx, bool sse, bool sse2) {
  if (leaf == 0) {
    return X86CpuidAnswer{x86cpuid::HIGHEST_LEAF, x86cpuid::vendorWord(0), x86cpuid::vendorWord(8),
                          x86cpuid::vendorWord(4)};
  }
  return X86CpuidAnswer{x86cpuid::SIGNATURE, 0, 0, x86FeatureWord(mmx, sse, sse2)};
}
