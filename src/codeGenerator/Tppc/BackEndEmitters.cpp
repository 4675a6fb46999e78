#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

bool isSigned16(std::int64_t value) { return value >= -32768 && value <= 32767; }

}  // namespace

void fullImmediateWords(TRegID r, std::uint64_t value, std::uint32_t* words) {
  const std::uint32_t reg = field5(r);
  const std::uint32_t hi = static_cast<std::uint32_t>(value >> 32);
  const std::uint32_t lo = static_cast<std::uint32_t>(value);
  words[0] = ppcLis(reg, static_cast<std::int32_t>(hi >> 16));
  words[1] = ppcOri(reg, reg, hi & 0xFFFF);
  words[2] = ppcRldicr(reg, reg, 32, 31);
  words[3] = ppcOris(reg, reg, lo >> 16);
  words[4] = ppcOri(reg, reg, lo & 0xFFFF);
}

void BackEnd::loadImmediate64(TRegID r, std::uint64_t value) {
  const std::uint32_t reg = field5(r);
  const std::uint32_t hi = static_cast<std::uint32_t>(value >> 32);
  const std::uint32_t lo = static_cast<std::uint32_t>(value);
  const auto sldi32 = [&] { emit(ppcRldicr(reg, reg, 32, 31)); };
  if (GENERATE_FULL_IMMEDIATES) {
    std::uint32_t words[FULL_IMMEDIATE_WORDS];
    fullImmediateWords(r, value, words);
    for (std::uint32_t word : words) emit(word);
    return;
  }
  const std::int64_t signedValue = static_cast<std::int64_t>(value);
  if (isSigned16(signedValue)) {
    emit(ppcLi(reg, static_cast<std::int32_t>(value & 0xFFFF)));
  } else if (signedValue >= INT32_MIN && signedValue <= INT32_MAX) {
    emit(ppcLis(reg, static_cast<std::int32_t>((value >> 16) & 0xFFFF)));
    if ((value & 0xFFFF) != 0) emit(ppcOri(reg, reg, value & 0xFFFF));
  } else if (hi != 0) {
    if (hi <= 32767) {
      emit(ppcLi(reg, static_cast<std::int32_t>(hi)));
    } else {
      emit(ppcLis(reg, static_cast<std::int32_t>(hi >> 16)));
      if ((hi & 0xFFFF) != 0) emit(ppcOri(reg, reg, hi & 0xFFFF));
    }
    sldi32();
    if (lo > 0xFFFF) emit(ppcOris(reg, reg, lo >> 16));
    if ((lo & 0xFFFF) != 0) emit(ppcOri(reg, reg, lo & 0xFFFF));
  } else if ((lo & 0x8000) != 0) {
    // 0x80000000..0xFFFFFFFF: li would sign-extend the low half, so it is or-ed in.
    emit(ppcLi(reg, 0));
    emit(ppcOri(reg, reg, lo & 0xFFFF));
    emit(ppcOris(reg, reg, lo >> 16));
  } else {
    emit(ppcLi(reg, static_cast<std::int32_t>(lo & 0xFFFF)));
    emit(ppcOris(reg, reg, lo >> 16));
  }
}

void BackEnd::plantLoadLabelAddress(TRegID r, std::uint16_t label) {
  addRelocation(getCurrentPosition(), label, BaseLinkTableEntry::ADDRESS_LOAD);
  // ori r0,r0,r: a nop that tells linking the target register.
  emit(ppcOri(0, 0, static_cast<std::uint32_t>(r) & 0xFFFF));
  for (int i = 0; i < 4; ++i) emit(ppcNop());
}

void BackEnd::plantAlignmentNops() {
  for (int i = 0; i < 7 && (getCurrentPosition() & 15) != 0; ++i) emit(ppcNop());
}

void BackEnd::plantReadTimeBase(TRegID high, TRegID low) {
  emit(ppcMftb(field5(low)));
  emit(ppcRldicl(field5(high), field5(low), 32, 32));
  emit(ppcRldicl(field5(low), field5(low), 0, 32));
}

namespace {

// Moves every pinned subject register between its host register and its register-file word
// (from r4), in the order of the pinned runs; the XMM runs only with SSE_ENABLED. A vector
// goes through r0 (its offset) and the vector code buffer.
void plantPinnedRegisterMoves(BackEnd* backEnd, bool save) {
  for (const PinnedRegisterRun& run : PINNED_REGISTERS) {
    if (run.onlyWithSse && !SSE_ENABLED) continue;
    for (int n = 0; n < PINNED_RUN_LENGTH; ++n) {
      const TRegID host = static_cast<TRegID>(run.firstHost + n);
      const std::int32_t offset =
          getSubjectRegisterOffset(static_cast<RegisterID>(run.firstSubject + run.subjectStep * n));
      const std::uint32_t reg = field5(host);
      if (host < FIRST_FPR) {
        backEnd->emit(save ? ppcStw(reg, offset, R4) : ppcLwz(reg, offset, R4));
      } else if (host < FIRST_VR) {
        backEnd->emit(save ? ppcStfd(reg, offset, R4) : ppcLfd(reg, offset, R4));
      } else {
        backEnd->loadImmediate64(R0, static_cast<std::uint64_t>(offset));
        backEnd->emitVector(save ? ppcStvx(reg, R4, R0) : ppcLvx(reg, R4, R0));
      }
    }
  }
}

}  // namespace

void BackEnd::plantSaveSubjectRegisters() { plantPinnedRegisterMoves(this, true); }

void BackEnd::plantRestoreSubjectRegisters() { plantPinnedRegisterMoves(this, false); }

void BackEnd::plantJumpToRegister(TRegID r) {
  emit(ppcMtctr(field5(r)));
  emit(ppcBctr());
}

namespace {

// The compare of plantCompareImmediateAndBranch(NotEqual), cr0 set for its branch.
void plantCompareImmediate(BackEnd* backEnd, TRegID r, std::uint64_t value, bool isWord) {
  const std::uint32_t reg = field5(r);
  if (isWord) {
    const std::uint32_t word = static_cast<std::uint32_t>(value);
    const std::int32_t asSigned = static_cast<std::int32_t>(word);
    if (isSigned16(asSigned)) {
      backEnd->emit(ppcCmpwi(0, reg, asSigned));
      return;
    }
    // r - (hi << 16) leaves lo exactly when r equals the value: equality only.
    const std::int32_t lo = static_cast<std::int16_t>(word & 0xFFFF);
    const std::int32_t hi = static_cast<std::int32_t>(word - static_cast<std::uint32_t>(lo)) >> 16;
    backEnd->emit(ppcAddis(R0, reg, (-hi) & 0xFFFF));
    backEnd->emit(ppcCmpwi(0, R0, lo));
  } else if (isSigned16(static_cast<std::int64_t>(value))) {
    backEnd->emit(ppcCmpdi(0, reg, static_cast<std::int32_t>(value)));
  } else {
    backEnd->loadImmediate64(R0, value);
    backEnd->emit(ppcCmpd(0, reg, R0));
  }
}

}  // namespace

void BackEnd::plantCompareImmediateAndBranch(TRegID r, std::uint64_t value, std::uint16_t label, bool isWord) {
  plantCompareImmediate(this, r, value, isWord);
  addConditionalBranchRelocation(getCurrentPosition(), label);
  emit(ppcBc(BRANCH_IF_TRUE, CR0_EQ, 0));
}

void BackEnd::plantCompareImmediateAndBranchNotEqual(TRegID r, std::uint64_t value, std::uint16_t label,
                                                     bool isWord) {
  plantCompareImmediate(this, r, value, isWord);
  addConditionalBranchRelocation(getCurrentPosition(), label);
  emit(ppcBc(BRANCH_IF_FALSE, CR0_EQ, 0));
}

void BackEnd::plantCallToAddress(TargetAddress target, TRegID r, bool isDescriptor) {
  const std::uint32_t reg = field5(r);
  loadImmediate64(r, target);
  if (isDescriptor) emit(ppcLd(reg, 0, reg));
  emit(ppcMtlr(reg));
  emit(ppcBlrl());
}

namespace {

// The descriptor tables a selector picks from: the thread's global table and its local
// table, in the i386 user_desc form (entry number, base, limit, flags; 16 bytes each).
constexpr std::uint32_t GLOBAL_TABLE_ENTRIES = 32;
constexpr std::uint32_t LOCAL_TABLE_ENTRIES = 8192;
constexpr std::int32_t BASE_FIELD = 4, LIMIT_FIELD = 8, FLAGS_FIELD = 12;
// Flags: bit 0 the 32-bit segment, bit 4 a limit counted in 4096-byte pages.
constexpr std::uint32_t PAGE_GRANULAR_BIT = 4;

}  // namespace

void BackEnd::plantSegmentDescriptorFields(const TRegID* t, TRegID table0, TRegID table1, TRegID selector) {
  const std::uint32_t index = field5(t[0]), local = field5(t[1]), record = field5(t[2]);
  const std::uint32_t base = field5(t[3]), limit = field5(t[4]), flags = field5(t[5]), pages = field5(t[6]);
  const std::uint32_t sel = field5(selector);
  const std::uint16_t useLocal = newLabel(), chosen = newLabel(), byteLimit = newLabel(), empty = newLabel(),
                      done = newLabel();
  // The index and the table bit; the table, and the number of its entries in t1.
  emit(ppcRlwinm(index, sel, 29, 3, 31));       // srwi index,selector,3
  emit(ppcRlwinm(local, sel, 30, 31, 31));      // (selector >> 2) & 1
  emit(ppcCmplwi(0, local, 1));
  addConditionalBranchRelocation(getCurrentPosition(), useLocal);
  emit(ppcBc(BRANCH_IF_TRUE, CR0_EQ, 0));
  emit(ppcMr(record, field5(table0)));
  emit(ppcLi(local, GLOBAL_TABLE_ENTRIES));
  plantBranchToLabel(chosen);
  bindLabel(useLocal);
  emit(ppcMr(record, field5(table1)));
  emit(ppcLi(local, static_cast<std::int32_t>(LOCAL_TABLE_ENTRIES)));
  bindLabel(chosen);
  // No table, or an index beyond it: the all-zero descriptor.
  emit(ppcCmpldi(0, record, 0));
  addConditionalBranchRelocation(getCurrentPosition(), empty);
  emit(ppcBc(BRANCH_IF_TRUE, CR0_EQ, 0));
  emit(ppcCmplw(0, index, local));
  addConditionalBranchRelocation(getCurrentPosition(), empty);
  emit(ppcBc(BRANCH_IF_FALSE, 0, 0));  // bge: not less than
  emit(ppcRldicr(index, index, 4, 59));  // sldi index,index,4
  emit(ppcAdd(record, record, index));
  // The fields, in subject data order.
  const auto loadField = [&](std::uint32_t into, std::int32_t offset) {
    if (runDataOrder == 2) {
      emit(ppcLi(R11, offset));
      emit(ppcLwbrx(into, R11, record));
    } else {
      emit(ppcLwz(into, offset, record));
    }
  };
  loadField(flags, FLAGS_FIELD);
  loadField(base, BASE_FIELD);
  loadField(limit, LIMIT_FIELD);
  // A page-granular limit counts whole pages: (limit << 12) | 0xFFF.
  emit(ppcRlwinm(pages, flags, 32 - PAGE_GRANULAR_BIT, 31, 31));
  emit(ppcCmplwi(0, pages, 0));
  addConditionalBranchRelocation(getCurrentPosition(), byteLimit);
  emit(ppcBc(BRANCH_IF_TRUE, CR0_EQ, 0));
  emit(ppcRlwinm(limit, limit, 12, 0, 19));  // slwi limit,limit,12
  emit(ppcOri(limit, limit, 0xFFF));
  bindLabel(byteLimit);
  emit(ppcAndiDot(flags, flags, 1));
  plantBranchToLabel(done);
  bindLabel(empty);
  emit(ppcLi(base, 0));
  emit(ppcLi(limit, 0));
  emit(ppcLi(flags, 0));
  bindLabel(done);
}

void BackEnd::plantSegmentDescriptorResults(const TRegID* t, TRegID baseOut, TRegID limitOut, TRegID flagOut) {
  emit(ppcMr(field5(baseOut), field5(t[3])));
  emit(ppcMr(field5(limitOut), field5(t[4])));
  emit(ppcMr(field5(flagOut), field5(t[5])));
}
