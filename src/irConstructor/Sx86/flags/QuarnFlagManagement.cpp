// The flag manager's recording of lazy entries and its x87 status word, condition bits and
// lazy FSTSW AX.
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

constexpr std::uint64_t X87_COMPARE_PENDING = std::uint64_t{1} << 33;
// The tag bits of the lazy state a block need not depend on once it writes every flag:
// the operand sources (18-23) and the pending increment and lazy code (34-40).
constexpr std::uint64_t LAZY_STATE_BITS = (std::uint64_t{0x3F} << 18) | (std::uint64_t{0x7F} << 34);
constexpr std::uint32_t FULL_WRITER_KINDS = 4;  // kinds 0-4 define every flag from their operands
constexpr std::uint32_t COMMIT_COMPARE = 128;
constexpr std::uint32_t STATUS_HIGH_SOURCE = 5;
constexpr unsigned LAZY0_SOURCE_SHIFT = 21;
constexpr std::uint32_t AH_NUMBER = 4;

}  // namespace

QuarnFlagManagement::QuarnFlagManagement(X86VoskIRDelegate* delegate, X86DataManagement* dataManagement)
    : flagOptimisationOff(FE_OPT_FLAGS ? 0 : 1), delegate(delegate), dataManagement(dataManagement) {}

// Starts a block with an empty entry list, so nothing recorded in the previous block can be
// flushed into this one.
void QuarnFlagManagement::resetForBlock() {
  entryCount = 0;
  historyStarted = 0;
  decoded.valid = 0;
}

// A full array is flushed before the new entry is written, so the index stays below
// ENTRY_CAPACITY; this relies on the flush bringing entryCount down.
void QuarnFlagManagement::append(const LazyEntry& entry) {
  if (entryCount == ENTRY_CAPACITY) flushLazyEntries();
  entries[entryCount++] = entry;
  if (!lazyEntryBatching) flushLazyEntries();
}

void QuarnFlagManagement::recordLazyEntry(const OperandDescriptor operands[3], std::uint32_t kind) {
  if (kind <= FULL_WRITER_KINDS) {
    // Kinds 0-4 overwrite the flags of whatever was recorded before, so the earlier entries are
    // dropped unflushed. If the block's flag history has not started yet, the incoming lazy state
    // is not needed and its bits join tagMask.
    entryCount = 0;
    if (lazyStateIndependence && !historyStarted) {
      historyStarted = 1;
      dataManagement->tagMask |= LAZY_STATE_BITS;
    }
  }
  LazyEntry entry{};
  for (int i = 0; i < 3; ++i)
    entry.operands[i] = operands[i].kind == OperandDescriptor::NONE ? nullptr : operands[i].expression;
  // While an FSTSW AX is pending, AH does not yet hold the status byte, so an 8-bit AH as operand
  // A is recorded as a mark without an expression. commitLazyFstswAx later turns the mark into a
  // load of AH.
  if (X87_LAZY_FSTSW_AX && (dataManagement->currentTag & Tag::FSTSW_PENDING) != 0 &&
      operands[0].kind == OperandDescriptor::REGISTER && operands[0].reg == AH_NUMBER && operands[0].size == 8) {
    entry.statusHigh[0] = 1;
    entry.operands[0] = nullptr;
  }
  entry.size = operands[0].size;
  entry.kind = static_cast<std::uint8_t>(kind);
  append(entry);
}

void QuarnFlagManagement::recordOperandlessEntry(std::uint32_t kind) {
  LazyEntry entry{};
  entry.size = 32;
  entry.kind = static_cast<std::uint8_t>(kind);
  append(entry);
}

// A deferred FSTSW AX is settled first, because it must see the condition codes from before this
// compare. Mode 128 then only commits the codes and ignores both operands; otherwise bit 0 of the
// mode says whether the compare becomes pending.
void QuarnFlagManagement::recordX87Compare(const void*, std::uint32_t mode, Expression* first, Expression* second) {
  commitLazyFstswAx();
  X86DataManagement* const data = dataManagement;
  const std::uint32_t firstId = data->x87Extended ? REG_FP0_LAZY_80BIT : REG_FP0_LAZY;
  const std::uint32_t secondId = data->x87Extended ? REG_FP1_LAZY_80BIT : REG_FP1_LAZY;
  if (mode == COMMIT_COMPARE) {
    commitX87ConditionCodes();
    return;
  }
  Expression* const values[] = {first, second};
  const std::uint32_t ids[] = {firstId, secondId};
  for (int i = 0; i < 2; ++i) {
    if (values[i] != nullptr) {
      data->storeX87Register(ids[i], values[i], false, false);
    } else {
      // Without a value the cached operand register is flushed instead of stored; the 80-bit form
      // keeps its exponent under a second id, which needs the same.
      data->flushCachedRegister(ids[i]);
      if (data->x87Extended) data->flushCachedRegister(ids[i] + IR::X87_EXPONENT_OFFSET);
    }
  }
  data->currentTag = (data->currentTag & ~X87_COMPARE_PENDING) | ((mode & 1) != 0 ? X87_COMPARE_PENDING : 0);
  if ((data->currentTag & Tag::F80) != 0) commitX87ConditionCodes();
}

// C1 is loaded from its own word even while a compare is pending. The other codes are then rebuilt
// from the two lazy operands at each read, and the tag stays pending.
Expression* QuarnFlagManagement::readX87ConditionCode(std::uint32_t index) {
  X86DataManagement* const data = dataManagement;
  if ((data->currentTag & X87_COMPARE_PENDING) == 0 || index == 1)
    return data->loadRegister(REG_FPC0 + index, X86DataManagement::NO_EXTENSION);
  IR* const x = data->ir();
  bool underflow = false;
  Expression* first = data->loadX87Register(data->x87Extended ? REG_FP0_LAZY_80BIT : REG_FP0_LAZY, &underflow);
  Expression* second = data->loadX87Register(data->x87Extended ? REG_FP1_LAZY_80BIT : REG_FP1_LAZY, &underflow);
  Expression* code = data->x87Extended ? GEI::createCompareExtendedExpr(x, first, second)
                                       : GEI::createX87StatusCompareExpr(x, first, second);
  // The compare result holds C0 in bit 0, C2 in bit 1 and C3 in bit 2.
  const std::int32_t bit = index == 0 ? 0 : index == 2 ? 1 : 2;
  return MkI::andImm32(x, MkI::shiftRight32(x, 1, code, bit), 1);
}

void QuarnFlagManagement::commitX87ConditionCodes() {
  X86DataManagement* const data = dataManagement;
  // The reads come before the pending bit is cleared: once it is clear, readX87ConditionCode would
  // return the stale condition words. With no compare pending, the same values are written back.
  Expression* const c0 = readX87ConditionCode(0);
  Expression* const c2 = readX87ConditionCode(2);
  Expression* const c3 = readX87ConditionCode(3);
  data->storeRegister(REG_FPC0, c0);
  data->storeRegister(REG_FPC2, c2);
  data->storeRegister(REG_FPC3, c3);
  for (std::uint32_t id : {REG_FP0_LAZY, REG_FP1_LAZY}) data->flushCachedRegister(id);
  for (std::uint32_t id : {REG_FP0_LAZY_80BIT, REG_FP1_LAZY_80BIT}) {
    data->flushCachedRegister(id);
    data->flushCachedRegister(id + IR::X87_EXPONENT_OFFSET);
  }
  data->currentTag &= ~X87_COMPARE_PENDING;
}

Expression* QuarnFlagManagement::buildX87StatusWord() {
  X86DataManagement* const data = dataManagement;
  IR* const x = data->ir();
  const std::uint64_t tag = data->currentTag;
  // Example: TOP 7 with C3 alone set gives 7 << 11 = 0x3800 and 1 << 14 = 0x4000, together 0x7800.
  std::int32_t constant = (tag & Tag::X87_STACK_FAULT) != 0 ? 0x40 : 0;
  constant |= static_cast<std::int32_t>((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT) << 11;
  Expression* word = MkI::constant32(x, constant);
  const std::int32_t positions[] = {8, 9, 10, 14};
  for (std::uint32_t i = 0; i < 4; ++i)
    word = MkI::or32(x, word, MkI::shiftLeft32(x, readX87ConditionCode(i), positions[i]));
  return word;
}

void QuarnFlagManagement::setX87StatusWord(Expression* value) {
  // Pending work is settled first: an earlier FSTSW AX must get the old codes, and a compare left
  // pending would hide the values stored below. TOP and the stack fault stay as the tag has them.
  commitX87ConditionCodes();
  commitLazyFstswAx();
  X86DataManagement* const data = dataManagement;
  IR* const x = data->ir();
  const std::int32_t positions[] = {8, 9, 10, 14};
  for (std::uint32_t i = 0; i < 4; ++i)
    data->storeRegister(REG_FPC0 + i, MkI::andImm32(x, MkI::shiftRight32(x, 1, value, positions[i]), 1));
}

void QuarnFlagManagement::setX87C1(Expression* value) {
  // A deferred FNSTSW AX holds the codes from before.
  commitLazyFstswAx();
  dataManagement->storeRegister(REG_FPC1, value);
}

void QuarnFlagManagement::commitLazyFstswAx() {
  X86DataManagement* const data = dataManagement;
  if ((data->currentTag & Tag::FSTSW_PENDING) == 0) return;
  Expression* status = buildX87StatusWord();
  data->currentTag &= ~Tag::FSTSW_PENDING;
  data->storeRegister(REG_AX, status);
  // Marked entries get their operand now, from the AH just written; left marked, they would follow
  // later changes of the status word.
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    if (!entries[i].statusHigh[0]) continue;
    entries[i].statusHigh[0] = 0;
    entries[i].operands[0] = data->loadRegister(REG_AH, X86DataManagement::NO_EXTENSION);
  }
  // Operand A of the already flushed state can name the status byte too, and is saved in lazy0 for
  // the same reason.
  if (((data->currentTag >> LAZY0_SOURCE_SHIFT) & 7) == STATUS_HIGH_SOURCE)
    data->storeTrackedRegister(REG_LAZY0, data->loadRegister(REG_AH, X86DataManagement::NO_EXTENSION));
}
