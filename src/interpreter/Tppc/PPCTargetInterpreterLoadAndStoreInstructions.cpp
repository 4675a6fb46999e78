#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The loads and stores through the general-purpose and floating-point registers. Every
// access is checked whole before memory is touched and before a register is written, so a
// refused one changes nothing (lmw and stmw keep the words moved before the refused one).
// The update forms write RA after the target register, so RA = RT ends holding the address.

namespace {

// How the effective address is formed: (RA|0) or RA, plus D, DS or RB.
enum class Address { D, DS, X, DUpdate, DSUpdate, XUpdate };

std::uint64_t effectiveAddress(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, Address form) {
  const bool update = form == Address::DUpdate || form == Address::DSUpdate || form == Address::XUpdate;
  const std::uint64_t base = raOf(word) == 0 && !update ? 0 : interpreter->gpr(raOf(word));
  switch (form) {
    case Address::D:
    case Address::DUpdate:
      return base + static_cast<std::uint64_t>(dOf(word));
    case Address::DS:
    case Address::DSUpdate:
      return base + static_cast<std::uint64_t>(dsOf(word));
    default:
      return base + interpreter->gpr(rbOf(word));
  }
}

bool updates(Address form) { return form == Address::DUpdate || form == Address::DSUpdate || form == Address::XUpdate; }

// What a load does with the value it read, and what a store takes.
enum class Data { Zero, Signed, Reversed, Single, Double, SignedWordPattern };

std::uint64_t swapped(std::uint64_t value, unsigned size) {
  return size == 2 ? __builtin_bswap16(static_cast<std::uint16_t>(value))
                   : size == 4 ? __builtin_bswap32(static_cast<std::uint32_t>(value)) : __builtin_bswap64(value);
}

void loadInto(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, Address form, unsigned size,
              Data data) {
  const std::uint64_t address = effectiveAddress(interpreter, word, form);
  std::uint64_t value = size == 1 ? interpreter->loadTargetByte(address) : interpreter->load(address, size);
  switch (data) {
    case Data::Signed:
      value = size == 2 ? static_cast<std::uint64_t>(static_cast<std::int16_t>(value))
                        : static_cast<std::uint64_t>(static_cast<std::int32_t>(value));
      break;
    case Data::Reversed:
      value = swapped(value, size);
      break;
    default:
      break;
  }
  switch (data) {
    case Data::Single:
      interpreter->setFprBits(rtOf(word), hostLfsx(static_cast<std::uint32_t>(value)));
      break;
    case Data::Double:
      interpreter->setFprBits(rtOf(word), value);
      break;
    case Data::SignedWordPattern:
      interpreter->setFprBits(rtOf(word), static_cast<std::uint64_t>(static_cast<std::int32_t>(value)));
      break;
    default:
      interpreter->gpr(rtOf(word)) = value;
      break;
  }
  if (updates(form)) interpreter->gpr(raOf(word)) = address;
}

void storeFrom(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, Address form, unsigned size,
               Data data) {
  const std::uint64_t address = effectiveAddress(interpreter, word, form);
  std::uint64_t value;
  switch (data) {
    case Data::Reversed:
      value = swapped(interpreter->gpr(rtOf(word)), size);
      break;
    case Data::Single:
      // The processor's own store conversion, as the interrupted stfs would have made it.
      value = hostStfsx(interpreter->fprBits(rtOf(word)));
      break;
    case Data::Double:
    case Data::SignedWordPattern:
      value = interpreter->fprBits(rtOf(word));
      break;
    default:
      value = interpreter->gpr(rtOf(word));
      break;
  }
  if (size == 1) {
    interpreter->storeTargetByte(address, value);
  } else {
    interpreter->store(address, size, value);
  }
  if (updates(form)) interpreter->gpr(raOf(word)) = address;
}

}  // namespace

#define PPC_LOAD(Name, form, size, data)                                         \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { \
    loadInto(this, word, Address::form, size, Data::data);                        \
  }
#define PPC_STORE(Name, form, size, data)                                        \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { \
    storeFrom(this, word, Address::form, size, Data::data);                       \
  }

PPC_LOAD(Lbz, D, 1, Zero)
PPC_LOAD(Lbzu, DUpdate, 1, Zero)
PPC_LOAD(Lbzx, X, 1, Zero)
PPC_LOAD(Lbzux, XUpdate, 1, Zero)
PPC_LOAD(Lhz, D, 2, Zero)
PPC_LOAD(Lhzu, DUpdate, 2, Zero)
PPC_LOAD(Lhzx, X, 2, Zero)
PPC_LOAD(Lhzux, XUpdate, 2, Zero)
PPC_LOAD(Lha, D, 2, Signed)
PPC_LOAD(Lhau, DUpdate, 2, Signed)
PPC_LOAD(Lhax, X, 2, Signed)
PPC_LOAD(Lhaux, XUpdate, 2, Signed)
PPC_LOAD(Lwz, D, 4, Zero)
PPC_LOAD(Lwzu, DUpdate, 4, Zero)
PPC_LOAD(Lwzx, X, 4, Zero)
PPC_LOAD(Lwzux, XUpdate, 4, Zero)
PPC_LOAD(Lwa, DS, 4, Signed)
PPC_LOAD(Lwax, X, 4, Signed)
PPC_LOAD(Lwaux, XUpdate, 4, Signed)
PPC_LOAD(Ld, DS, 8, Zero)
PPC_LOAD(Ldu, DSUpdate, 8, Zero)
PPC_LOAD(Ldx, X, 8, Zero)
PPC_LOAD(Ldux, XUpdate, 8, Zero)
PPC_LOAD(Lhbrx, X, 2, Reversed)
PPC_LOAD(Lwbrx, X, 4, Reversed)
PPC_LOAD(Ldbrx, X, 8, Reversed)
PPC_LOAD(Lfs, D, 4, Single)
PPC_LOAD(Lfsu, DUpdate, 4, Single)
PPC_LOAD(Lfsx, X, 4, Single)
PPC_LOAD(Lfsux, XUpdate, 4, Single)
PPC_LOAD(Lfd, D, 8, Double)
PPC_LOAD(Lfdu, DUpdate, 8, Double)
PPC_LOAD(Lfdx, X, 8, Double)
PPC_LOAD(Lfdux, XUpdate, 8, Double)
PPC_LOAD(Lfiwax, X, 4, SignedWordPattern)
PPC_STORE(Stb, D, 1, Zero)
PPC_STORE(Stbu, DUpdate, 1, Zero)
PPC_STORE(Stbx, X, 1, Zero)
PPC_STORE(Stbux, XUpdate, 1, Zero)
PPC_STORE(Sth, D, 2, Zero)
PPC_STORE(Sthu, DUpdate, 2, Zero)
PPC_STORE(Sthx, X, 2, Zero)
PPC_STORE(Sthux, XUpdate, 2, Zero)
PPC_STORE(Stw, D, 4, Zero)
PPC_STORE(Stwu, DUpdate, 4, Zero)
PPC_STORE(Stwx, X, 4, Zero)
PPC_STORE(Stwux, XUpdate, 4, Zero)
PPC_STORE(Std, DS, 8, Zero)
PPC_STORE(Stdu, DSUpdate, 8, Zero)
PPC_STORE(Stdx, X, 8, Zero)
PPC_STORE(Stdux, XUpdate, 8, Zero)
PPC_STORE(Sthbrx, X, 2, Reversed)
PPC_STORE(Stwbrx, X, 4, Reversed)
PPC_STORE(Stdbrx, X, 8, Reversed)
PPC_STORE(Stfs, D, 4, Single)
PPC_STORE(Stfsu, DUpdate, 4, Single)
PPC_STORE(Stfsx, X, 4, Single)
PPC_STORE(Stfsux, XUpdate, 4, Single)
PPC_STORE(Stfd, D, 8, Double)
PPC_STORE(Stfdu, DUpdate, 8, Double)
PPC_STORE(Stfdx, X, 8, Double)
PPC_STORE(Stfdux, XUpdate, 8, Double)
PPC_STORE(Stfiwx, X, 4, SignedWordPattern)
#undef PPC_LOAD
#undef PPC_STORE

// lmw and stmw: a word at a time from RT (RS) to 31, each checked on its own, so a refused
// word leaves the ones before it moved. RA in the range is not skipped.
void PPCTargetInterpreter::decodeLmw(PPCTargetInterpreterInstruction word) {
  std::uint64_t address = effectiveAddress(this, word, Address::D);
  for (unsigned r = rtOf(word); r < 32; ++r, address += 4) gpr(r) = load(address, 4);
}

void PPCTargetInterpreter::decodeStmw(PPCTargetInterpreterInstruction word) {
  std::uint64_t address = effectiveAddress(this, word, Address::D);
  for (unsigned r = rtOf(word); r < 32; ++r, address += 4) store(address, 4, gpr(r));
}
