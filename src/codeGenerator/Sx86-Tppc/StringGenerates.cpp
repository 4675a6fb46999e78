// The repeated string operations: a loop over the elements, the count, the addresses and
// the last elements kept in the node's scratch registers and moved into its results when
// the loop ends. A count of 0 touches no memory; subject addresses wrap at 32 bits. MOVS,
// STOS and LODS whose run does not wrap count in CTR, MOVS and word STOS four elements at a
// time after the odd ones; every element's access is a fault point, each copied element read
// and written before the next, so overlapping copies go element by element.
#include "codeGenerator/Sx86-Tppc/AtomicGenerates.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr std::uint32_t FIRST_SCRATCH_SLOT = 5;

std::uint32_t scratch(const AbstractOperation* node, unsigned i) { return slotField(node, FIRST_SCRATCH_SLOT + i); }

bool littleEndian() { return glueSelector == 1; }

// The element at address p into e, zero-extended, in x86 order; a fault point.
void loadElement(const AbstractOperation* node, std::uint32_t e, std::uint32_t p) {
  recordFaultPoint(node);
  switch (node->sizeType) {
    case 0:
      return gen::emit(ppcLbzx(e, 0, p));
    case 1:
      return gen::emit(littleEndian() ? ppcLhzx(e, 0, p) : ppcLhbrx(e, 0, p));
    default:
      return gen::emit(littleEndian() ? ppcLwzx(e, 0, p) : ppcLwbrx(e, 0, p));
  }
}

void storeElement(const AbstractOperation* node, std::uint32_t e, std::uint32_t p) {
  recordFaultPoint(node);
  switch (node->sizeType) {
    case 0:
      return gen::emit(ppcStbx(e, 0, p));
    case 1:
      return gen::emit(littleEndian() ? ppcSthx(e, 0, p) : ppcSthbrx(e, 0, p));
    default:
      return gen::emit(littleEndian() ? ppcStwx(e, 0, p) : ppcStwbrx(e, 0, p));
  }
}

// The first bit of an element's mask in a rlwinm.
std::uint32_t elementMaskBegin(const AbstractOperation* node) {
  return node->sizeType == 0 ? 24 : node->sizeType == 1 ? 16 : 0;
}

// p moves by one element in the direction of immediate 0 and wraps at 32 bits.
void step(const AbstractOperation* node, std::uint32_t p) {
  const std::int32_t bytes = 1 << node->sizeType;
  gen::emit(ppcAddi(p, p, node->immediates[0] != 0 ? -bytes : bytes));
  gen::emit(ppcRlwinm(p, p, 0, 0, 31));
}

void moveResult(AbstractOperation* node, unsigned k, std::uint32_t from) {
  AbstractOperation* result = node->getResult(k);
  const std::int16_t slot = result->registerSlots[0];
  if (slot < 0 || slot >= 32 || result->useCount <= 0) return;
  gen::emit(ppcMr(static_cast<std::uint32_t>(slot) & 31, from));
}

enum Kind { MOVE, STORE, LOAD, COMPARE, SCAN };

constexpr std::uint32_t BO_DECREMENT_NOT_ZERO = 16;
constexpr std::uint32_t UNROLLED = 4;

// Branches to `careful` when the run of the count's elements from p (the run's length in
// bytes in `bytes`) may pass a 32-bit boundary of the subject's addresses.
void branchIfRunMayWrap(const AbstractOperation* node, std::uint32_t p, std::uint32_t bytes, std::uint16_t careful) {
  if (node->immediates[0] != 0) {
    // The lowest element, p + size - bytes, must not lie below 0.
    gen::emit(ppcAddi(R0, p, 1 << node->sizeType));
    gen::emit(ppcCmpld(0, R0, bytes));
    gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_LT, careful);
    return;
  }
  // The last byte, p + bytes - 1, must lie below 2^32.
  gen::emit(ppcAdd(R0, p, bytes));
  gen::emit(ppcAddi(R0, R0, -1));
  gen::emit(ppcRldiclDot(R0, R0, 32, 32));
  gen::plantConditionalBranch(gen::BO_IF_CLEAR, gen::BI_EQ, careful);
}

// Element k of a block at p (d-form, in memory order) into or from e.
void copyElement(const AbstractOperation* node, std::uint32_t e, std::uint32_t from, std::uint32_t to,
                 std::int32_t d) {
  recordFaultPoint(node);
  gen::emit(node->sizeType == 0 ? ppcLbz(e, d, from) : node->sizeType == 1 ? ppcLhz(e, d, from) : ppcLwz(e, d, from));
  recordFaultPoint(node);
  gen::emit(node->sizeType == 0 ? ppcStb(e, d, to) : node->sizeType == 1 ? ppcSth(e, d, to) : ppcStw(e, d, to));
}

void storeOrderedWord(const AbstractOperation* node, std::uint32_t e, std::uint32_t to, std::int32_t d) {
  recordFaultPoint(node);
  gen::emit(ppcStw(e, d, to));
}

// The loop of MOVS, STOS and LODS over a run that does not wrap (c the count, p operand 1's
// address, q operand 2's: the destination or the value or the accumulator, e and f scratch),
// with the count in CTR; at its end c is 0 and the code goes on at `done`. Other runs go on
// at `careful`.
template <Kind KIND>
void plantCountedLoop(const AbstractOperation* node, std::uint32_t c, std::uint32_t p, std::uint32_t q,
                      std::uint32_t e, std::uint32_t f, std::uint16_t careful, std::uint16_t done) {
  const std::int32_t size = 1 << node->sizeType, step = node->immediates[0] != 0 ? -size : size;
  gen::emit(ppcRldicl(c, c, 0, 32));
  gen::emit(ppcCmpldi(0, c, 0));
  gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, careful);
  gen::emit(ppcRldicr(f, c, node->sizeType, 63 - node->sizeType));
  branchIfRunMayWrap(node, p, f, careful);
  if (KIND == MOVE) branchIfRunMayWrap(node, q, f, careful);
  const bool unrolled = KIND == MOVE || (KIND == STORE && node->sizeType == 2);
  const std::uint16_t finished = theBackEnd->newLabel();
  if (!unrolled) {
    gen::emit(ppcMtctr(c));
    const std::uint16_t loop = theBackEnd->newLabel();
    theBackEnd->bindLabel(loop);
    if (KIND == STORE) {
      storeElement(node, q, p);
    } else {
      loadElement(node, e, p);
      gen::emit(ppcRlwimi(q, e, 0, elementMaskBegin(node), 31));
    }
    gen::emit(ppcAddi(p, p, step));
    gen::plantConditionalBranch(BO_DECREMENT_NOT_ZERO, 0, loop);
  } else {
    // The elements one at a time up to a multiple of four, then four at a time.
    if (KIND == STORE) byteOrderMove(e, q);
    const auto element = [&](std::int32_t d) {
      if (KIND == MOVE) copyElement(node, e, p, q, d);
      else storeOrderedWord(node, e, p, d);
    };
    const auto advance = [&](std::int32_t bytes) {
      gen::emit(ppcAddi(p, p, bytes));
      if (KIND == MOVE) gen::emit(ppcAddi(q, q, bytes));
    };
    const std::uint16_t blocks = theBackEnd->newLabel(), single = theBackEnd->newLabel(),
                        block = theBackEnd->newLabel();
    gen::emit(ppcAndiDot(R0, c, UNROLLED - 1));
    gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, blocks);
    gen::emit(ppcMtctr(R0));
    theBackEnd->bindLabel(single);
    element(0);
    advance(step);
    gen::plantConditionalBranch(BO_DECREMENT_NOT_ZERO, 0, single);
    theBackEnd->bindLabel(blocks);
    gen::emit(ppcRlwinmDot(R0, c, 30, 2, 31));  // the count / 4
    gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, finished);
    gen::emit(ppcMtctr(R0));
    theBackEnd->bindLabel(block);
    for (std::uint32_t k = 0; k < UNROLLED; ++k) element(static_cast<std::int32_t>(k) * step);
    advance(static_cast<std::int32_t>(UNROLLED) * step);
    gen::plantConditionalBranch(BO_DECREMENT_NOT_ZERO, 0, block);
  }
  theBackEnd->bindLabel(finished);
  gen::emit(ppcLi(c, 0));
  theBackEnd->plantBranchToLabel(done);
}

// Scratch: c the count, p operand 1's address, q operand 2 (address or value), e and f the
// elements read.
template <Kind KIND>
void generateString(AbstractOperation* node) {
  if (node->sizeType > 2) reportInternalError("Reached a case for a generate which has not yet been implemented.");
  const std::uint32_t c = scratch(node, 0), p = scratch(node, 1), q = scratch(node, 2), e = scratch(node, 3),
                      f = scratch(node, 4);
  gen::emit(ppcMr(c, slotField(node, 1)));
  gen::emit(ppcMr(p, slotField(node, 2)));
  gen::emit(ppcMr(q, slotField(node, 3)));
  if (KIND == COMPARE || KIND == SCAN) {
    gen::emit(ppcLi(e, 0));
    gen::emit(ppcLi(f, 0));
  }
  const std::uint16_t loop = theBackEnd->newLabel();
  const std::uint16_t done = theBackEnd->newLabel();
  if (KIND == MOVE || KIND == STORE || KIND == LOAD) plantCountedLoop<KIND>(node, c, p, q, e, f, loop, done);
  theBackEnd->bindLabel(loop);
  gen::emit(ppcCmplwi(0, c, 0));
  gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, done);
  switch (KIND) {
    case MOVE:
      loadElement(node, e, p);
      storeElement(node, e, q);
      step(node, q);
      break;
    case STORE:
      storeElement(node, q, p);
      break;
    case LOAD:
      loadElement(node, e, p);
      gen::emit(ppcRlwimi(q, e, 0, elementMaskBegin(node), 31));
      break;
    case COMPARE:
      loadElement(node, e, p);
      loadElement(node, f, q);
      gen::emit(ppcCmplw(0, e, f));
      step(node, q);
      break;
    case SCAN:
      loadElement(node, e, p);
      gen::emit(ppcRlwinm(R0, q, 0, elementMaskBegin(node), 31));
      gen::emit(ppcCmplw(0, e, R0));
      break;
  }
  step(node, p);
  gen::emit(ppcAddi(c, c, -1));
  gen::emit(ppcRlwinm(c, c, 0, 0, 31));
  if (KIND == COMPARE || KIND == SCAN) {
    // REPNE stops on the first equal pair, REPE on the first differing one.
    gen::plantConditionalBranch(node->immediates[1] != 0 ? gen::BO_IF_SET : gen::BO_IF_CLEAR, gen::BI_EQ, done);
  }
  theBackEnd->plantBranchToLabel(loop);
  theBackEnd->bindLabel(done);
  moveResult(node, 0, c);
  moveResult(node, 1, p);
  if (KIND == COMPARE) {
    moveResult(node, 2, e);
    moveResult(node, 3, q);
    moveResult(node, 4, f);
  } else if (KIND == SCAN) {
    moveResult(node, 2, e);
  } else if (KIND != STORE) {
    moveResult(node, 2, q);
  }
}

// A result of a multi-result node is in the register its parent's code left it in.
void generateNothing(AbstractOperation*) {}

const NodeGenerateEntry STRING_GENERATES[] = {
    {&typeid(MultiResultNodeExpr), &generateNothing},
    {&typeid(StringMoveExpr), &generateString<MOVE>},     {&typeid(StringStoreExpr), &generateString<STORE>},
    {&typeid(StringLodsExpr), &generateString<LOAD>},     {&typeid(StringCompareExpr), &generateString<COMPARE>},
    {&typeid(StringScanExpr), &generateString<SCAN>},
};

}  // namespace

void registerStringGenerates() { registerGenerateEntries(STRING_GENERATES); }
