// The MMX builders: MMX operations as one node each over 64-bit register or memory values,
// the moves, MASKMOVQ through its run-time routine and EMMS.
#include "irConstructor/Sx86/X86MmxBuilders.h"

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86SseBuilders.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/simd/X86MmxSubstitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace irmmx {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

// The operand written first (the ModRM.reg register of a load, the r/m operand of a store or
// of a shift by an immediate) and the other.
constexpr std::uint32_t FIRST = 0, SECOND = 1;
constexpr std::uint64_t SHADOW_BITS = 0xFFull << Tag::EXACT_INTEGER_SHIFT;
// Every x87 register empty.
constexpr std::int32_t EMPTY_TAG_WORD = 0xFFFF;

std::uint32_t reg(const Operands* handler, std::uint32_t index) { return handler->operands[index].reg; }
using irsse::generalSource;
using irsse::inMemory;
using irsse::linearAddress;
using irsse::setGeneral;
Expression* mmx(Delegate* delegate, std::uint32_t n) { return delegate->dataManagement->loadMMXRegister(REG_MM0 + 4 * n); }
// Writes must go through storeMMXRegister, because it marks the register as written in the tag,
// and leaveMMXState skips unmarked slots.
void setMmx(Delegate* delegate, std::uint32_t n, Expression* value) {
  delegate->dataManagement->storeMMXRegister(REG_MM0 + 4 * n, value);
}
Expression* low32(IR* x, Expression* value) { return MkI::andImm32(x, value, -1); }
Expression* zeroExtended(IR* x, Expression* value) { return GEI::createZeroExtend32To64Expr(x, value); }

// The MMX register or 64 bits of memory the descriptor names.
Expression* source64(Delegate* delegate, Operands* handler, std::uint32_t index) {
  if (!inMemory(handler, index)) return mmx(delegate, reg(handler, index));
  return delegate->dataManagement->load(linearAddress(delegate, handler, index), 0, 64, 0);
}

// The switch is on and the operand's kind is the defined one; then the register file is the
// MMX unit's. Otherwise the instruction is refused (false).
bool admitted(Delegate* delegate, Operands* handler, bool enabled, bool defined = true) {
  // The refusal comes before the state switch, so a refused instruction never reaches
  // enterMMXState.
  if (!enabled || !defined) {
    delegate->irIllegal(handler->instruction);
    return false;
  }
  // enterMMXState sets the MMX bit, so the switch is built for the first MMX instruction and later
  // ones in the same state skip it. It has to precede any access to an MMX register, since it may
  // overwrite the MMX registers with the x87 significands.
  if ((*delegate->currentTag & Tag::MMX) == 0) delegate->enterMMXState(handler);
  return true;
}

std::int32_t immediate(Operands* handler) { return handler->instruction->fetch8(); }

}  // namespace

void binary(Delegate* delegate, Operands* handler, bool enabled, Binary node) {
  // Nothing may be read before this call: it switches the register file over, and on false the
  // illegal-instruction path is already built.
  if (!admitted(delegate, handler, enabled)) return;
  // The destination's value is the node's first operand: x86's operand order.
  Expression* destination = mmx(delegate, reg(handler, FIRST));
  setMmx(delegate, reg(handler, FIRST), node(delegate->ir(), destination, source64(delegate, handler, SECOND)));
}

// limit is the largest count node accepts, inclusive here. With limit 15, a logical shift by 16
// stores zero, while an arithmetic one is built with 15, which fills each 16-bit lane with its
// sign.
void shiftImmediate(Delegate* delegate, Operands* handler, bool enabled, Counted node, std::int32_t limit,
                    bool arithmetic) {
  // The shifted operand is the r/m one, so a memory form has no register to shift and is refused.
  if (!admitted(delegate, handler, enabled, !inMemory(handler, FIRST))) return;
  IR* const x = delegate->ir();
  std::int32_t count = immediate(handler);
  const std::uint32_t n = reg(handler, FIRST);
  if (count > limit && !arithmetic) {
    setMmx(delegate, n, zeroExtended(x, MkI::constant32(x, 0)));
    return;
  }
  if (count > limit) count = limit;
  setMmx(delegate, n, node(x, mmx(delegate, n), count));
}

void shuffle(Delegate* delegate, Operands* handler, bool enabled) {
  if (!admitted(delegate, handler, enabled)) return;
  Expression* source = source64(delegate, handler, SECOND);
  setMmx(delegate, reg(handler, FIRST), GEI::createMmxPshufwExpr(delegate->ir(), source, immediate(handler)));
}

void insertWord(Delegate* delegate, Operands* handler, bool enabled) {
  if (!admitted(delegate, handler, enabled)) return;
  IR* const x = delegate->ir();
  Expression* word = generalSource(delegate, handler, SECOND, 16);
  const std::uint32_t n = reg(handler, FIRST);
  setMmx(delegate, n, GEI::createMmxPinsrwExpr(x, mmx(delegate, n), zeroExtended(x, word), immediate(handler)));
}

void extractWord(Delegate* delegate, Operands* handler, bool enabled) {
  if (!admitted(delegate, handler, enabled, !inMemory(handler, SECOND))) return;
  IR* const x = delegate->ir();
  Expression* word = GEI::createMmxPextrwExpr(x, mmx(delegate, reg(handler, SECOND)), immediate(handler));
  delegate->dataManagement->storeRegister(REG_EAX + reg(handler, FIRST), low32(x, word));
}

void moveMask(Delegate* delegate, Operands* handler, bool enabled) {
  if (!admitted(delegate, handler, enabled, !inMemory(handler, SECOND))) return;
  IR* const x = delegate->ir();
  // PMOVMSKB gathers the top bit of each of the eight bytes, so the stored value is 0 to 255.
  Expression* mask = GEI::createMmxPmovmskbExpr(x, mmx(delegate, reg(handler, SECOND)));
  delegate->dataManagement->storeRegister(REG_EAX + reg(handler, FIRST), low32(x, mask));
}

void moveIn(Delegate* delegate, Operands* handler, bool enabled) {
  if (!admitted(delegate, handler, enabled)) return;
  // Stored even when source and destination are the same register, so the destination counts as
  // written.
  setMmx(delegate, reg(handler, FIRST), source64(delegate, handler, SECOND));
}

void moveOut(Delegate* delegate, Operands* handler, bool enabled, bool memoryOnly) {
  const bool memory = inMemory(handler, FIRST);
  // The memory form passes either way; the register form passes only when memoryOnly is false. The
  // test needs the operand kind before admission, which is why memory is computed first.
  if (!admitted(delegate, handler, enabled, memory || !memoryOnly)) return;
  Expression* value = mmx(delegate, reg(handler, SECOND));
  if (memory)
    delegate->dataManagement->store(linearAddress(delegate, handler, FIRST), 0, value, 64);
  else
    setMmx(delegate, reg(handler, FIRST), value);
}

void moveDoublewordIn(Delegate* delegate, Operands* handler, bool enabled) {
  if (!admitted(delegate, handler, enabled)) return;
  Expression* value = generalSource(delegate, handler, SECOND, 32);
  // The zero extension clears the upper half of the MMX register, as MOVD requires.
  setMmx(delegate, reg(handler, FIRST), zeroExtended(delegate->ir(), value));
}

void moveDoublewordOut(Delegate* delegate, Operands* handler, bool enabled) {
  if (!admitted(delegate, handler, enabled)) return;
  setGeneral(delegate, handler, FIRST, low32(delegate->ir(), mmx(delegate, reg(handler, SECOND))));
}

void maskedStore(Delegate* delegate, Operands* handler, bool enabled) {
  // A memory operand would name no mask register.
  if (!admitted(delegate, handler, enabled, !inMemory(handler, SECOND))) return;
  const std::uint32_t source = reg(handler, FIRST);
  // The planted call gets register numbers, not values; subst_Maskmovq reads both registers when
  // it runs.
  irsse::plantMaskedStore(delegate, handler, source, reg(handler, SECOND), &subst_Maskmovq);
  // The data register counts as written, as storeMMXRegister would mark it.
  delegate->dataManagement->currentTag |= std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + source);
}

void leave(Delegate* delegate, Operands* handler, bool enabled) {
  // admitted is not used here, since it would enter the MMX state that this instruction is about
  // to leave.
  if (!enabled) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  // True means the block was ended before this instruction to switch to 80-bit x87 values, so
  // nothing more may be built for it here. On false, the written registers have already been given
  // x87 values.
  if ((*delegate->currentTag & Tag::MMX) != 0 && delegate->leaveMMXState(handler->instruction)) return;
  *delegate->currentTag &= ~(SHADOW_BITS | Tag::IN_USE_MASK);
  IR* const x = delegate->ir();
  // The tag word has two bits per register, both set for an empty one, so 0xFFFF agrees with the
  // in-use bits cleared just above; enterMMXState writes 0 for all valid.
  delegate->dataManagement->storeRegister(REG_FPTAG, MkI::constant32(x, EMPTY_TAG_WORD));
}

}  // namespace irmmx
