// Hand-written frame of the generated PowerPC instruction table (tools/ppcdesc).
#pragma once

#include <cstdint>

// The host's instruction forms: which fields an instruction word holds. D: RT/RS, RA and a
// signed 16-bit displacement or immediate; DS: the same with the displacement's two low bits
// holding a sub-opcode; X: RT/RS, RA, RB and a ten-bit extended opcode. The others: I (the
// branch), B (the conditional branch), XL (the branches to LR and CTR and the condition-
// register operations), XFX (the special registers and the condition-register masks), XFL
// (the floating-point status mask), XO (the arithmetic with OE), XS (sradi), A (the
// floating-point arithmetic), M (the word rotates), MD and MDS (the doubleword rotates) and
// the vector forms VA (four registers), VX (three) and VC (the vector compares with Rc), and SC
// (the system call). The generated encoders (PowerPCEncoders.h) place each form's fields.
enum class PowerPCForm { D, DS, X, I, B, XL, XFX, XFL, XO, XS, A, M, MD, MDS, VA, VX, VC, SC };

// String and multiple-word transfers move a run of units (bytes or words) of their own.
enum class PowerPCAccessKind {
  Load,
  Store,
  LoadReserve,
  StoreConditional,
  LoadString,
  StoreString,
  LoadMultiple,
  StoreMultiple
};

// (RA|0) plus the displacement or (RB); or (RA) plus it, RA taking the effective address
// afterwards (the update forms); or (RA|0) plus (RB) with the four low bits cleared (the
// whole-vector accesses).
enum class PowerPCAddressRule { RAOrZero, RAUpdated, RAOrZeroQuadword };

// The register data an access moves: a general register (sign-extended by the signed
// loads); a floating-point register as its double, as a single (converted), or as its low
// word (sign-extended by the load); a whole vector register.
enum class PowerPCData { Gpr, GprSigned, FprDouble, FprSingle, FprWord, Vr };

// Register fields of an instruction word.
constexpr std::uint32_t powerPCFieldRT(std::uint32_t word) { return (word >> 21) & 31; }
constexpr std::uint32_t powerPCFieldRA(std::uint32_t word) { return (word >> 16) & 31; }
constexpr std::uint32_t powerPCFieldRB(std::uint32_t word) { return (word >> 11) & 31; }

// An instruction word as the processor reads it (big-endian order).
typedef std::uint32_t PPCTargetInterpreterInstruction;

// The encoding of one instruction of the description.
struct PowerPCEncoding {
  const char* mnemonic;
  PowerPCForm form;
  std::uint32_t primary;   // bits 0-5 (the top six bits of the word)
  std::uint32_t extended;  // the form's extended opcode (X form: bits 21-30; DS form: bits 30-31); D form: 0
  bool recordBit;          // Rc is set
  bool overflowBit;        // OE is set
  std::uint32_t opcode;    // the bits the row fixes: opcodes, Rc, OE and any fixed fields
  std::uint32_t opcodeMask;
  const char* operation;     // the decoder's operation of the instruction the row encodes (decodeAdd for add.)
  std::uint32_t formOpcode;  // the opcodes, Rc and OE alone, without the fixed fields
  std::uint32_t formMask;
  std::uint32_t repeat;      // A and VA forms: the values of the C slot, from 0, its decoder table holds it under

  // True when `word` is this instruction, whatever its operand fields.
  constexpr bool matches(std::uint32_t word) const { return (word & opcodeMask) == opcode; }
};

// What an instruction that touches memory does.
struct PowerPCAccess {
  PowerPCAccessKind kind;
  std::uint32_t width;  // bytes accessed (of one unit in the string and multiple-word forms); 16 for a vector
  bool byteReversed;
  PowerPCAddressRule addressRule;
  PowerPCData data;

  constexpr bool isStore() const {
    return kind == PowerPCAccessKind::Store || kind == PowerPCAccessKind::StoreConditional ||
           kind == PowerPCAccessKind::StoreString || kind == PowerPCAccessKind::StoreMultiple;
  }
};

// One access row of the description (a load or store of the D, DS or X form): its encoding
// and its access.
struct PowerPCInstructionRow : PowerPCEncoding, PowerPCAccess {
  // The word with the given fields RT/RS, RA and RB; in the D and DS forms the RB field is
  // the displacement's top five bits (a displacement of rb << 11).
  constexpr std::uint32_t encodeX(std::uint32_t rt, std::uint32_t ra, std::uint32_t rb) const {
    return opcode | (rt & 31) << 21 | (ra & 31) << 16 | (rb & 31) << 11;
  }
  // The D- or DS-form word with the given displacement (its low two bits dropped in the DS
  // form).
  constexpr std::uint32_t encodeD(std::uint32_t rt, std::uint32_t ra, std::int32_t displacement) const {
    std::uint32_t d = static_cast<std::uint32_t>(displacement) & (form == PowerPCForm::DS ? 0xFFFCu : 0xFFFFu);
    return opcode | (rt & 31) << 21 | (ra & 31) << 16 | d;
  }
  // The effective address of `word` (this instruction) with the general registers that
  // gpr(n) gives.
  template <typename Registers>
  std::uint64_t effectiveAddress(std::uint32_t word, Registers gpr) const {
    std::uint32_t ra = powerPCFieldRA(word);
    std::uint64_t base = ra == 0 && addressRule != PowerPCAddressRule::RAUpdated ? 0 : gpr(ra);
    std::uint64_t offset;
    switch (form) {
      case PowerPCForm::X:
        offset = gpr(powerPCFieldRB(word));
        break;
      case PowerPCForm::DS:
        offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(word & 0xFFFC)));
        break;
      default:
        offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(word & 0xFFFF)));
        break;
    }
    if (addressRule == PowerPCAddressRule::RAOrZeroQuadword) return (base + offset) & ~std::uint64_t{15};
    return base + offset;
  }
};
