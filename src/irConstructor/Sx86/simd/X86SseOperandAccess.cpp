// The operands of the SSE builders: XMM registers, memory sources of each width, the
// extension switches and the rounding-mode owner.
#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationOptions.h"
#include "irConstructor/Sx86-autogen/X86VoskIRDelegateSystem.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86SseBuilders.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace irsse {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

typedef X86CompatibilityTag Tag;

// Fraction widths of the two IEEE formats. loadFloat is given these to name the format, whereas
// load and store are given a size in bits.
constexpr std::uint32_t SINGLE_BITS = 23, DOUBLE_BITS = 52;
constexpr std::int32_t VECTOR_ALIGNMENT = 16;

// Proves alignment at translation time for constant addresses: 0x1230 passes and 0x1238 does not.
// False for any other expression means only that nothing is known, so the access still needs a
// run-time check.
bool knownAligned(Expression* address) {
  return folding::isConstant(address) && folding::immediate(address) % VECTOR_ALIGNMENT == 0;
}

// Whether an aligned access at address checks it with the trap form.
bool checksByTrap(Expression* address) { return generationOptions.alignmentTrap && !knownAligned(address); }

// The access node traps where its address is misaligned (the reversed load's under its shuffle).
void trapIfMisaligned(AbstractOperation* access) {
  if (access->expressionType == VectorShuffleExpr::TYPE) access = access->operands[0];
  if (access->expressionType != LoadVectorExpr::TYPE && access->expressionType != StoreVectorDest::TYPE) return;
  // Rooted: a load whose value goes unused still checks its address.
  access->flags |= NodeFlag::ALIGNMENT_TRAP | NodeFlag::MAY_FAULT | NodeFlag::ROOTED;
}

// The check of an aligned access at address, unless the address is a known multiple of 16.
void noteAlignment(Delegate* delegate, Expression* address) {
  // A known multiple of 16 leaves misalignedAccess as it was; it does not clear it.
  if (knownAligned(address)) return;
  IR* const x = delegate->ir();
  // The mark is 1 when one of the low four address bits is set and 0 otherwise: 0x1008 & 15 is 8,
  // giving 1, while 0x1010 & 15 is 0, giving 0. It stays pending until leaveIfMisaligned takes it.
  delegate->dataManagement->misalignedAccess =
      MkI::neImm32(x, MkI::andImm32(x, address, VECTOR_ALIGNMENT - 1), 0);
}

}  // namespace

// True means the instruction has been dealt with here and the caller must build nothing for it.
// The first test catches the return from leaveIfMisaligned: that exit comes back to the same
// instruction with PREDICATE_FALSE in the tag, and as the first of its block it now raises the
// fault.
bool refused(Delegate* delegate, Operands* handler, bool enabled) {
  X86DataManagement* const data = delegate->dataManagement;
  if (delegate->instructionCount == 0 && (data->currentTag & Tag::PREDICATE_MASK) == Tag::PREDICATE_FALSE) {
    // The predicate is only a message from the exit, so it is dropped from both tags before the
    // fault is built and does not travel further with them.
    data->currentTag &= ~Tag::PREDICATE_MASK;
    data->leaveTag &= ~Tag::PREDICATE_MASK;
    irsystem::cplViolation(delegate, handler);
    return true;
  }
  if (enabled) return false;
  delegate->irIllegal(handler->instruction);
  return true;
}

// With the trap form the load node checks itself and no mark is left. Otherwise the load is built
// at the address as given and misalignedAccess may be pending, so the caller has to finish through
// setXmm, or through keptIfMisaligned and leaveIfMisaligned.
Expression* alignedLoad(Delegate* delegate, Expression* address) {
  if (checksByTrap(address)) {
    Expression* value = delegate->dataManagement->load(address, 0, 128, 0);
    trapIfMisaligned(value);
    return value;
  }
  noteAlignment(delegate, address);
  return delegate->dataManagement->load(address, 0, 128, 0);
}

// Like alignedLoad, this may return with misalignedAccess still pending; the caller plants the
// exit with leaveIfMisaligned after the store.
void alignedStore(Delegate* delegate, Expression* address, Expression* value) {
  X86DataManagement* const data = delegate->dataManagement;
  if (checksByTrap(address)) {
    ResultDestination* store = data->store(address, 0, value, 128);
    if (store != nullptr) trapIfMisaligned(store);
    return;
  }
  noteAlignment(delegate, address);
  // With no mark pending a plain store is enough, and the extra load and select are avoided.
  if (data->misalignedAccess == nullptr) {
    data->store(address, 0, value, 128);
    return;
  }
  // Misaligned, the aligned block below the address is written with its own bytes.
  Expression* block = MkI::andImm32(delegate->ir(), address, -VECTOR_ALIGNMENT);
  // For 0x1008 the block is 0x1000 and the select gives back the bytes just loaded from it, so
  // memory keeps its contents. For 0x1010 the block is the address itself and the new value is
  // chosen.
  data->store(block, 0, keptIfMisaligned(delegate, data->load(block, 0, 128, 0), value), 128);
}

// Makes a write harmless on the misaligned path without branching: the write still happens, but
// puts back old. Without a pending mark the value passes through and no select is built.
Expression* keptIfMisaligned(Delegate* delegate, Expression* old, Expression* value) {
  Expression* misaligned = delegate->dataManagement->misalignedAccess;
  if (misaligned == nullptr) return value;
  IR* const x = delegate->ir();
  // Negating the 0 or 1 mark gives 0 or 0xFFFFFFFF; repeated over four lanes it selects all 128
  // bits from one side, so value and old are never mixed.
  Expression* lane = MkI::neg32(x, misaligned);
  return GEI::createVectorSelectExpr(x, value, old, GEI::createVectorFromWords32Expr(x, lane, lane, lane, lane));
}

// Ends the instruction's block on the pending mark. Writes built earlier take effect on both ways
// out, which is why they have to go through keptIfMisaligned first.
void leaveIfMisaligned(Delegate* delegate) {
  X86DataManagement* const data = delegate->dataManagement;
  Expression* misaligned = data->misalignedAccess;
  if (misaligned == nullptr) return;
  // Cleared at once, so that a later access does not find a mark that has already been used.
  data->misalignedAccess = nullptr;
  Operands::Record* const record = delegate->instruction;
  data->exitPlanted = 1;
  data->flushState(record);
  // The predicate field is emptied before PREDICATE_FALSE is put in, so no older predicate bits
  // mix with it. The misaligned way goes back to the instruction's start with that tag, where
  // refused picks it up; the other goes on at cursor with no predicate.
  const std::uint64_t next = data->currentTag & ~Tag::PREDICATE_MASK;
  delegate->constructorContext->setConditionalExit(data->block, misaligned, record->start, record->cursor,
                                                   next | Tag::PREDICATE_FALSE, next);
}

// True means the prologue was planted at this instruction's own start and the caller must stop
// building it. A tag that already carries SSE plants nothing.
bool leftForTheUnit(Delegate* delegate, Operands* handler) {
  if ((*delegate->currentTag & X86CompatibilityTag::SSE) != 0) return false;
  delegate->fpPrologue(X86_FP_UNIT_SSE, handler->instruction->start);
  return true;
}

Expression* zeroVector(IR* ir) {
  const std::uint64_t zero[] = {0, 0};
  return MkI::vectorConstant(ir, zero);
}

Expression* linearAddress(Delegate* delegate, Operands* handler, std::uint32_t index) {
  return delegate->dataManagement->operandSegmentBase(handler->instruction, handler->operands[index].expression);
}

// Register ids advance by four for each XMM register, so n = 3 reads REG_XMM0 + 12.
Expression* xmm(Delegate* delegate, std::uint32_t n) {
  return delegate->dataManagement->loadXMMRegister(REG_XMM0 + 4 * n);
}

// Uses up the pending mark and may plant the block's exit, so it comes last: any other result of
// the same instruction must be guarded and written before this call.
void setXmm(Delegate* delegate, std::uint32_t n, Expression* value) {
  if (delegate->dataManagement->misalignedAccess != nullptr) value = keptIfMisaligned(delegate, xmm(delegate, n), value);
  delegate->dataManagement->storeXMMRegister(REG_XMM0 + 4 * n, value);
  leaveIfMisaligned(delegate);
}

bool inMemory(const Operands* handler, std::uint32_t index) {
  return handler->operands[index].kind == OperandDescriptor::MEMORY;
}

Expression* generalSource(Delegate* delegate, Operands* handler, std::uint32_t index, std::uint32_t bits) {
  X86DataManagement* const data = delegate->dataManagement;
  if (inMemory(handler, index)) return data->load(linearAddress(delegate, handler, index), 0, bits, 0);
  const std::uint32_t n = handler->operands[index].reg;
  // A 16-bit register source arrives zero-extended. For any other width the whole 32-bit register
  // is read, since bits limits only the memory form.
  return bits == 16 ? data->loadRegister(REG_AX + n, X86DataManagement::ZERO_EXTEND)
                    : data->loadRegister(REG_EAX + n, X86DataManagement::NO_EXTENSION);
}

void setGeneral(Delegate* delegate, Operands* handler, std::uint32_t index, Expression* value) {
  X86DataManagement* const data = delegate->dataManagement;
  if (inMemory(handler, index))
    data->store(linearAddress(delegate, handler, index), 0, value, 32);
  else
    data->storeRegister(REG_EAX + handler->operands[index].reg, value);
}

// A register operand returns the full register whatever source says; the width and the zeroed
// lanes below apply to memory operands only. A builder that needs just the low part must therefore
// not count on clear upper lanes.
Expression* sourceValue(Delegate* delegate, Operands* handler, std::uint32_t index, Source source) {
  if (!inMemory(handler, index)) return xmm(delegate, handler->operands[index].reg);
  X86DataManagement* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  Expression* address = linearAddress(delegate, handler, index);
  switch (source) {
    case Source::PACKED:
      return alignedLoad(delegate, address);
    case Source::UNALIGNED:
      return data->load128(address);
    case Source::DOUBLE:
      data->recordFaultPoint();
      // The value goes into lane 0 of a zero vector, so the upper 64 bits are zero; the single
      // form below clears the upper 96 in the same way.
      return GEI::createVectorInsertDoubleExpr(x, zeroVector(x), data->loadFloat(address, DOUBLE_BITS), 0);
    case Source::SINGLE:
      data->recordFaultPoint();
      return GEI::createVectorInsertSingleExpr(x, zeroVector(x), data->loadFloat(address, SINGLE_BITS), 0);
    case Source::LOW32:
      // Zero extension keeps a set top bit from spreading: 0x80000000 becomes 0x0000000080000000.
      return GEI::createVectorFromGpr64Expr(x, GEI::createZeroExtend32To64Expr(x, data->load(address, 0, 32, 0)));
    case Source::LOW64:
      return GEI::createVectorFromGpr64Expr(x, data->load(address, 0, 64, 0));
  }
  return nullptr;
}

void enterMmx(Delegate* delegate, Operands* handler) {
  if ((*delegate->currentTag & X86CompatibilityTag::MMX) == 0) delegate->enterMMXState(handler);
}

}  // namespace irsse
