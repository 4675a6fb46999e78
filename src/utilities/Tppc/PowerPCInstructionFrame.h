// Hand-written frame of the generated PowerPC instruction table (tools/ppcdesc).
#pragma once

#include <cstdint>

// The host's instruction forms: which fields an instruction word holds.
enum class PowerPCForm { X };

enum class PowerPCAccessKind { Load, Store, LoadReserve, StoreConditional };

// One row of the description.
struct PowerPCInstructionRow {
  const char* mnemonic;
  PowerPCForm form;
  std::uint32_t primary;   // bits 0-5 (the top six bits of the word)
  std::uint32_t extended;  // X form: bits 21-30
  PowerPCAccessKind kind;
  std::uint32_t width;  // bytes accessed
  bool byteReversed;
  bool recordBit;  // bit 31 (Rc) is set

  // The X-form word with the given register fields.
  constexpr std::uint32_t encodeX(std::uint32_t rt, std::uint32_t ra, std::uint32_t rb) const {
    return primary << 26 | (rt & 31) << 21 | (ra & 31) << 16 | (rb & 31) << 11 | extended << 1 | (recordBit ? 1 : 0);
  }
  // True when `word` is this instruction, whatever its register fields.
  constexpr bool matches(std::uint32_t word) const {
    return (word >> 26) == primary && ((word >> 1) & 0x3FF) == extended && (word & 1) == (recordBit ? 1u : 0u);
  }
};

// X-form register fields of an instruction word.
constexpr std::uint32_t powerPCFieldRT(std::uint32_t word) { return (word >> 21) & 31; }
constexpr std::uint32_t powerPCFieldRA(std::uint32_t word) { return (word >> 16) & 31; }
constexpr std::uint32_t powerPCFieldRB(std::uint32_t word) { return (word >> 11) & 31; }
