// The flag manager's evaluation side: the flush of the pending entries into the block's
// lazy state, single flags through the reader rows, x86 conditions (one compare of the
// operands where the kind allows), EFLAGS and the block-exit state.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/LazyFlagReaders.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
constexpr std::uint32_t UNSIGNED = 1;
constexpr std::uint32_t SIGNED = 0;
constexpr std::uint32_t EFLAGS_FLAG_COUNT = 9;

// The x86 conditions by the number of their even member.
enum Condition : std::uint32_t {
  // The odd number after each one is its negation: 5 is E inverted.
  CONDITION_O = 0,
  CONDITION_B = 2,
  CONDITION_E = 4,
  CONDITION_BE = 6,
  CONDITION_S = 8,
  CONDITION_P = 10,
  CONDITION_L = 12,
  CONDITION_LE = 14,
};

// With a known nonzero masked count the old flags need not be saved. OF and AF still fall back on
// their words for counts above 1, where x86 leaves both undefined.
bool isConstantShift(const LazyEntry& entry) {
  if (entry.kind != lazykind::SHL && entry.kind != lazykind::SHR && entry.kind != lazykind::SAR) return false;
  const Expression* count = entry.operands[1];
  // A count of 32 or 64 is a masked count of 0: the kind then leaves every flag.
  return count != nullptr && count->expressionType == Const32Expr::TYPE && (count->immediates[0] & 31) != 0;
}

}  // namespace

// Decodes the tag once and caches the outcome. The cache can hold more than the tag: a header
// outside the code table is kept only here until flushLazyEntries replaces it.
const QuarnFlagManagement::DecodedHeader& QuarnFlagManagement::currentHeader() {
  if (!decoded.valid) {
    const X86LazyState::FlagSettingOperationSize header =
        X86LazyState::headerOfCode(lazytag::lazyCode(dataManagement->currentTag));
    decoded.header = header;
    decoded.kind = X86LazyState::kindOf(header);
    decoded.size = decoded.kind < lazykind::SIZELESS ? X86LazyState::getSizeTypeFromHeader(header) : 32;
    decoded.valid = 1;
  }
  return decoded;
}

// Changes cache and tag together so that they stay in step. The field is the header's code above
// two pending bits, and passing 0 for those ends a pending increment or decrement.
void QuarnFlagManagement::setHeader(X86LazyState::FlagSettingOperationSize header, std::uint32_t pendingField) {
  decoded.header = header;
  decoded.kind = X86LazyState::kindOf(header);
  decoded.size = decoded.kind < lazykind::SIZELESS ? X86LazyState::getSizeTypeFromHeader(header) : 32;
  decoded.valid = 1;
  const std::uint32_t field = std::uint32_t{lazyHeaderCodeOf[header]} << 2 | pendingField;
  dataManagement->currentTag = lazytag::withLazyField(dataManagement->currentTag, field);
}

// Works on the flushed state only, so callers that want the newest value flush the entries first.
// It does not change the state, which lets several flags be read in a row.
Expression* QuarnFlagManagement::evaluateFlag(std::uint32_t flag) {
  X86DataManagement* const data = dataManagement;
  const DecodedHeader& header = currentHeader();
  LazyFlagOperands operands{data, data->ir(), flag, header.size, nullptr, nullptr, nullptr, nullptr};
  std::uint32_t kind = header.kind;
  if ((data->currentTag & lazytag::PENDING_MASK) != 0 && flag != FLAG_CF) {
    // A pending 32-bit increment or decrement of lazyinc: every flag but CF is its own.
    kind = (data->currentTag & lazytag::PENDING_DECREMENT) != 0 ? lazykind::DEC : lazykind::INC;
    operands.size = 32;
    operands.a = data->loadRegister(REG_LAZYINC, X86DataManagement::NO_EXTENSION);
    operands.b = MkI::constant32(operands.ir, 1);
  } else {
    const LazyFlagRow& row = lazyFlagRows[kind];
    const std::uint32_t reader = row.readers[flag] & ~KEEPS_FLAG;
    // Readers 0 and 32 need just the flag's word, so the operand loads are skipped.
    if (reader == 0 || reader == 32) return lazyFlagReaders[reader](operands);
    operands.a = data->loadTrackedRegister(REG_LAZY0);
    operands.b = data->loadTrackedRegister(REG_LAZY1);
    operands.c = data->loadRegister(REG_LAZY2, X86DataManagement::NO_EXTENSION);
  }
  const LazyFlagRow& row = lazyFlagRows[kind];
  if (row.prepare != nullptr) operands.result = row.prepare(operands);
  return lazyFlagReaders[row.readers[flag] & ~KEEPS_FLAG](operands);
}

// Every flag in `which` gets its word from the current state; the others have their
// pending definitions written out. All are evaluated before any word is written, since
// readers of the current state read the flag words.
void QuarnFlagManagement::materialiseFlags(const bool which[ARITHMETIC_FLAG_COUNT]) {
  Expression* values[ARITHMETIC_FLAG_COUNT] = {};
  for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag)
    if (which[flag]) values[flag] = evaluateFlag(flag);
  for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) {
    if (values[flag] != nullptr) {
      dataManagement->storeRegister(REG_OF + flag, values[flag]);
    } else {
      dataManagement->flushCachedRegister(REG_OF + flag);
    }
  }
}

// A slot without an operand has its cached definition written out instead. LAZY0 and LAZY1 use the
// tracked store and LAZY2 the plain one, matching the loads in evaluateFlag.
void QuarnFlagManagement::writeEntryOperands(const LazyEntry& entry) {
  X86DataManagement* const data = dataManagement;
  const std::uint32_t ids[] = {REG_LAZY0, REG_LAZY1, REG_LAZY2};
  for (std::uint32_t j = 0; j < 3; ++j) {
    if (entry.statusHigh[j]) {
      data->setLazy0ToStatusHigh();
    } else if (entry.operands[j] == nullptr) {
      data->flushCachedRegister(ids[j]);
    } else if (ids[j] == REG_LAZY2) {
      data->storeRegister(REG_LAZY2, entry.operands[j]);
    } else {
      data->storeTrackedRegister(ids[j], entry.operands[j]);
    }
  }
}

// Applies the entries in recorded order, each taking over the state left by the one before. After
// SUB and a 32-bit INC, SUB is the header and INC only a pending bit pattern, so CF comes from SUB
// and the other five flags from INC.
void QuarnFlagManagement::flushLazyEntries() {
  X86DataManagement* const data = dataManagement;
  historyStarted = 1;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    const LazyEntry& entry = entries[i];
    if (entry.size == 32 && (entry.kind == lazykind::INC || entry.kind == lazykind::DEC)) {
      // The lazy code stays: CF keeps coming from the kind beneath.
      const std::uint32_t pending = entry.kind == lazykind::INC ? lazytag::PENDING_INC : lazytag::PENDING_DEC;
      // This also replaces an earlier pending operation, whose flags are all redefined by the new
      // one.
      data->currentTag = lazytag::withLazyField(data->currentTag, (lazytag::lazyField(data->currentTag) & ~3u) | pending);
      if (entry.operands[0] != nullptr) {
        data->storeRegister(REG_LAZYINC, entry.operands[0]);
      } else {
        data->flushCachedRegister(REG_LAZYINC);
      }
      continue;
    }
    bool keeps[ARITHMETIC_FLAG_COUNT] = {};
    // For other entries a marked flag's old value must reach its word, since the new kind may
    // return that word or take it as input.
    if (!isConstantShift(entry)) {
      for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag)
        keeps[flag] = (lazyFlagRows[entry.kind].readers[flag] & KEEPS_FLAG) != 0;
    }
    // This has to come before the header and operands change, because evaluateFlag reads the old
    // ones.
    materialiseFlags(keeps);
    setHeader(X86LazyState::headerOf(entry.kind, entry.size), 0);
    // RECTIFIED marks all six flags, so their values are in the words by now and no operands are
    // needed.
    if (entry.kind != lazykind::RECTIFIED) {
      writeEntryOperands(entry);
    } else {
      for (std::uint32_t id : {REG_LAZY0, REG_LAZY1, REG_LAZY2, REG_LAZYINC}) data->flushCachedRegister(id);
    }
  }
  // A header outside the code table cannot stand at a boundary: the state is rectified.
  if (lazytag::lazyCode(data->currentTag) == 0 && currentHeader().header != X86LazyState::RECTIFIED_HEADER) {
    // The flags are evaluated while the cache still has the old header; after the switch they are
    // simply read from their words.
    const bool all[ARITHMETIC_FLAG_COUNT] = {true, true, true, true, true, true};
    materialiseFlags(all);
    setHeader(X86LazyState::RECTIFIED_HEADER, 0);
    data->flushCachedRegister(REG_LAZY0);
    data->flushCachedRegister(REG_LAZY1);
  }
  entryCount = 0;
}

Expression* QuarnFlagManagement::readFlag(std::uint32_t flag) {
  flushLazyEntries();
  return evaluateFlag(flag);
}

// FCOM / FSTSW AX / TEST AH, mask / JE: the pending compare's operands compared at once.
Expression* QuarnFlagManagement::x87StatusTestCondition(std::uint32_t condition) {
  // Gives null unless an AND of the status high byte with a mask follows a compare that is still
  // pending and the condition is E or its negation. The value returned has the negation already
  // applied.
  X86DataManagement* const data = dataManagement;
  const std::uint64_t tag = data->currentTag;
  if (!X87_LAZY_FSTSW_AX || lazytag::aSource(tag) != lazytag::A_STATUS_HIGH ||
      (tag & lazytag::X87_COMPARE_PENDING) == 0 || (condition & ~1u) != CONDITION_E ||
      lazytag::bSource(tag) >= lazytag::B_EQUALS_A || currentHeader().kind != lazykind::AND)
    return nullptr;
  // The tag field holds the mask plus one: 0x42 stands for mask 0x41.
  const std::uint32_t mask = lazytag::bSource(tag) - 1;
  const bool c0 = (mask & 0x01) != 0;
  const bool c3 = (mask & 0x40) != 0;
  if (!c0 && !c3) return nullptr;
  IR* const x = data->ir();
  bool underflow = false;
  Expression* first = data->loadX87Register(data->x87Extended ? REG_FP0_LAZY_80BIT : REG_FP0_LAZY, &underflow);
  Expression* second = data->loadX87Register(data->x87Extended ? REG_FP1_LAZY_80BIT : REG_FP1_LAZY, &underflow);
  // The compare code: bit 0 less or unordered, bit 1 unordered, bit 2 equal or unordered.
  Expression* code = data->x87Extended ? GEI::createCompareExtendedExpr(x, first, second)
                                       : GEI::createX87StatusCompareExpr(x, first, second);
  // E holds when no tested status bit is set. With mask 0x41 an equal compare has code 4, and 4 &
  // 7 is not 0, so E fails; greater has code 0 and passes. Testing the unordered bit as well is
  // harmless, since it implies the other two.
  const std::int32_t excluded = c0 && c3 ? 7 : c0 ? 3 : 6;
  Expression* equal = MkI::eqImm32(x, MkI::andImm32(x, code, excluded), 0);
  return (condition & 1) != 0 ? MkI::boolNot32(x, equal) : equal;
}

// The condition as one compare of the kind's operands, or null where the flags decide.
Expression* QuarnFlagManagement::fusedCondition(std::uint32_t condition) {
  // Answers for the even condition alone and leaves the negation to getCondition. Null sends the
  // caller to the single flags.
  X86DataManagement* const data = dataManagement;
  const DecodedHeader& header = currentHeader();
  std::uint32_t kind = header.kind;
  std::uint32_t size = header.size;
  const bool pending = (data->currentTag & lazytag::PENDING_MASK) != 0;
  if (pending) {
    kind = (data->currentTag & lazytag::PENDING_DECREMENT) != 0 ? lazykind::DEC : lazykind::INC;
    size = 32;
  }
  const std::uint32_t even = condition & ~1u;
  const bool sub = kind == lazykind::SUB;
  const bool dec = kind == lazykind::DEC;
  const bool andKind = kind == lazykind::AND;
  if (!sub && !dec && !andKind) return nullptr;
  if (even == CONDITION_O || even == CONDITION_S || even == CONDITION_P) return nullptr;
  // A decrement leaves CF to the kind beneath, so a condition that reads CF cannot come from its
  // operands.
  if (dec && (even == CONDITION_B || even == CONDITION_BE)) return nullptr;
  IR* const x = data->ir();
  Expression* a;
  Expression* b;
  if (pending) {
    a = data->loadRegister(REG_LAZYINC, X86DataManagement::NO_EXTENSION);
    b = MkI::constant32(x, 1);
  } else {
    a = data->loadTrackedRegister(REG_LAZY0);
    b = data->loadTrackedRegister(REG_LAZY1);
  }
  // A value ANDed with itself is unchanged and clears CF and OF, so the condition becomes a
  // compare with 0. The test is on expression pointers; equal values in separate nodes take the
  // slower way through the flags.
  if (andKind && a != b) return nullptr;
  // The alignment drops bits above the operand and puts its sign at bit 31, so one 32-bit compare
  // serves all sizes: bytes 0x80 and 0x01 compare as less when signed and greater when unsigned.
  Expression* topA = MkI::shiftLeft32(x, a, std::int32_t(32 - size));
  Expression* topB = andKind ? MkI::constant32(x, 0) : MkI::shiftLeft32(x, b, std::int32_t(32 - size));
  switch (even) {
    case CONDITION_B:
      // AND clears CF, so B cannot hold and BE below comes down to ZF.
      return andKind ? MkI::constant32(x, 0) : MkI::lt32(x, UNSIGNED, topA, topB);
    case CONDITION_E:
      return MkI::eq32(x, topA, topB);
    case CONDITION_BE:
      return andKind ? MkI::eq32(x, topA, topB) : MkI::le32(x, UNSIGNED, topA, topB);
    case CONDITION_L:
      return MkI::lt32(x, SIGNED, topA, topB);
    default:
      return MkI::le32(x, SIGNED, topA, topB);
  }
}

// Tries the pending x87 compare, then one compare of the operands, then the flags. The x87 value
// returns at once, because the inversion at the end would undo its own.
Expression* QuarnFlagManagement::getCondition(std::uint32_t condition) {
  flushLazyEntries();
  IR* const x = dataManagement->ir();
  Expression* value = x87StatusTestCondition(condition);
  if (value != nullptr) return value;
  value = fusedCondition(condition);
  if (value == nullptr) {
    switch (condition & ~1u) {
      case CONDITION_O:
        value = evaluateFlag(FLAG_OF);
        break;
      case CONDITION_B:
        value = evaluateFlag(FLAG_CF);
        break;
      case CONDITION_E:
        value = evaluateFlag(FLAG_ZF);
        break;
      case CONDITION_BE:
        value = MkI::orValues(x, evaluateFlag(FLAG_CF), evaluateFlag(FLAG_ZF));
        break;
      case CONDITION_S:
        value = evaluateFlag(FLAG_SF);
        break;
      case CONDITION_P:
        value = evaluateFlag(FLAG_PF);
        break;
      case CONDITION_L:
        // SF differs from OF when a signed less-than held, even on overflow: bytes 0x80 - 0x01
        // give SF 0 and OF 1.
        value = MkI::xor32(x, evaluateFlag(FLAG_SF), evaluateFlag(FLAG_OF));
        break;
      default:
        value = MkI::orValues(x, evaluateFlag(FLAG_ZF), MkI::xor32(x, evaluateFlag(FLAG_SF), evaluateFlag(FLAG_OF)));
        break;
    }
  }
  return (condition & 1) != 0 ? MkI::boolNot32(x, value) : value;
}

// After the flush the header has a code or is RECTIFIED, so only flagOptimisationOff gets past the
// return. The recorded entry then makes the second flush write all six arithmetic flags to their
// words.
void QuarnFlagManagement::saveLazyState(std::uint32_t) {
  flushLazyEntries();
  if (!flagOptimisationOff &&
      (lazytag::lazyCode(dataManagement->currentTag) != 0 || currentHeader().header == X86LazyState::RECTIFIED_HEADER))
    return;
  recordOperandlessEntry(lazykind::RECTIFIED);
  flushLazyEntries();
  commitX87ConditionCodes();
}

// Bits 1 and 9 are set from the start. Each flag is ORed in without a mask, so its value must be 0
// or 1.
Expression* QuarnFlagManagement::buildEflags(std::uint32_t size) {
  flushLazyEntries();
  X86DataManagement* const data = dataManagement;
  IR* const x = data->ir();
  Expression* eflags = MkI::constant32(x, 0x202);
  for (std::uint32_t flag : {FLAG_ID, FLAG_AC, FLAG_DF, FLAG_OF, FLAG_SF, FLAG_ZF, FLAG_AF, FLAG_PF, FLAG_CF}) {
    // Flags beyond the width are left out: for 16 bits, AC at 18 and ID at 21.
    if (EFLAGS_POSITION[flag] >= size) continue;
    Expression* value = flag < ARITHMETIC_FLAG_COUNT ? evaluateFlag(flag)
                                                     : data->loadRegister(REG_OF + flag, X86DataManagement::NO_EXTENSION);
    eflags = MkI::or32(x, eflags, MkI::shiftLeft32(x, value, std::int32_t(EFLAGS_POSITION[flag])));
  }
  // The tag can carry the direction as well, so bit 10 may be set from there in addition to the DF
  // word.
  if ((data->currentTag & X86CompatibilityTag::DIRECTION) != 0) eflags = MkI::orImm32(x, eflags, 0x400);
  return eflags;
}

// Recorded entries are dropped without a flush because the new value overwrites their flags. This
// relies on a size that reaches OF at bit 11, the highest arithmetic flag.
void QuarnFlagManagement::setEflags(Expression* value, std::uint32_t size) {
  entryCount = 0;
  X86DataManagement* const data = dataManagement;
  IR* const x = data->ir();
  for (std::uint32_t flag = 0; flag < EFLAGS_FLAG_COUNT; ++flag) {
    if (EFLAGS_POSITION[flag] >= size) continue;
    data->storeRegister(REG_OF + flag,
                        MkI::andImm32(x, MkI::shiftRight32(x, UNSIGNED, value, std::int32_t(EFLAGS_POSITION[flag])), 1));
  }
  // From here the flags are read from their words. The zero pending field matters too: a pending
  // increment would otherwise go on answering for all flags but CF.
  setHeader(X86LazyState::RECTIFIED_HEADER, 0);
}
