#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterBits.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The condition-register logic (one bit from two), the field moves and the unsigned
// compares.

namespace {

// CR bit BT := logic(CR bit BA, CR bit BB); BA and BB are read before BT is written.
template <bool (*logic)(bool, bool)>
void crLogic(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word) {
  const std::uint64_t cr = interpreter->crSlot();
  const bool a = (cr & crBit(baOf(word))) != 0, b = (cr & crBit(bbOf(word))) != 0;
  const std::uint64_t bit = crBit(btOf(word));
  interpreter->crSlot() = logic(a, b) ? cr | bit : cr & ~bit;
}

constexpr bool andOf(bool a, bool b) { return a && b; }
constexpr bool andcOf(bool a, bool b) { return a && !b; }
constexpr bool eqvOf(bool a, bool b) { return a == b; }
constexpr bool nandOf(bool a, bool b) { return !(a && b); }
constexpr bool norOf(bool a, bool b) { return !(a || b); }
constexpr bool orOf(bool a, bool b) { return a || b; }
constexpr bool orcOf(bool a, bool b) { return a || !b; }
constexpr bool xorOf(bool a, bool b) { return a != b; }

// Field BF from the unsigned order of a and b: their low words alone unless L is 1.
void compareUnsigned(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, std::uint64_t a,
                     std::uint64_t b) {
  if (lOf(word) == 0) {
    a &= 0xFFFFFFFFu;
    b &= 0xFFFFFFFFu;
  }
  setCrField(interpreter, bfOf(word), compareField(interpreter, a < b, a > b));
}

}  // namespace

void PPCTargetInterpreter::decodeCrand(PPCTargetInterpreterInstruction word) { crLogic<&andOf>(this, word); }
void PPCTargetInterpreter::decodeCrandc(PPCTargetInterpreterInstruction word) { crLogic<&andcOf>(this, word); }
void PPCTargetInterpreter::decodeCreqv(PPCTargetInterpreterInstruction word) { crLogic<&eqvOf>(this, word); }
void PPCTargetInterpreter::decodeCrnand(PPCTargetInterpreterInstruction word) { crLogic<&nandOf>(this, word); }
void PPCTargetInterpreter::decodeCrnor(PPCTargetInterpreterInstruction word) { crLogic<&norOf>(this, word); }
void PPCTargetInterpreter::decodeCror(PPCTargetInterpreterInstruction word) { crLogic<&orOf>(this, word); }
void PPCTargetInterpreter::decodeCrorc(PPCTargetInterpreterInstruction word) { crLogic<&orcOf>(this, word); }
void PPCTargetInterpreter::decodeCrxor(PPCTargetInterpreterInstruction word) { crLogic<&xorOf>(this, word); }

void PPCTargetInterpreter::decodeMcrf(PPCTargetInterpreterInstruction word) {
  setCrField(this, bfOf(word), crField(this, bfaOf(word)));
}

// Field BF := SO, OV, CA and the bit below them; XER keeps only its low 28 bits.
void PPCTargetInterpreter::decodeMcrxr(PPCTargetInterpreterInstruction word) {
  setCrField(this, bfOf(word), static_cast<std::uint32_t>(xerSlot() >> 28) & 15);
  xerSlot() &= 0x0FFFFFFFu;
}

void PPCTargetInterpreter::decodeCmpl(PPCTargetInterpreterInstruction word) {
  compareUnsigned(this, word, gpr(raOf(word)), gpr(rbOf(word)));
}

void PPCTargetInterpreter::decodeCmpli(PPCTargetInterpreterInstruction word) {
  compareUnsigned(this, word, gpr(raOf(word)), uiOf(word));
}
