// The repeated string operations: a loop over the elements in the node's result registers,
// each of which holds the subject register it stands for at every fault point of the loop
// (the count of MOVS, STOS and LODS is in CTR there instead). A count of 0 touches no memory;
// subject addresses wrap at 32 bits. MOVS, STOS and LODS whose run does not wrap (checked up
// front from count, pointer and direction) step without wrapping, and MOVS and word STOS go
// one element at a time up to a multiple of four, then four at a time, unless the
// translation asks for simple loops. Every element's access is a fault point, and each
// copied element is read and written before the next, so overlapping copies go element by
// element.
#include "codeGenerator/Sx86-Tppc/StringGenerates.h"

#include "codeGenerator/Sx86-Tppc/AtomicGenerates.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationOptions.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr std::uint32_t FIRST_SCRATCH_SLOT = 5;

std::uint32_t scratch(const AbstractOperation* node, unsigned i) { return slotField(node, FIRST_SCRATCH_SLOT + i); }

// The register of result k, which the loop works in.
std::uint32_t resultRegister(AbstractOperation* node, unsigned k) {
  const std::int16_t slot = node->getResult(k)->registerSlots[0];
  if (slot <= 0 || slot >= 32) reportInternalError("Result %u of a string node has no general register.", k);
  return static_cast<std::uint32_t>(slot);
}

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

std::int32_t stepOf(const AbstractOperation* node) {
  const std::int32_t bytes = 1 << node->sizeType;
  return node->immediates[0] != 0 ? -bytes : bytes;
}

// p moves by one element in the direction of immediate 0 and wraps at 32 bits.
void step(const AbstractOperation* node, std::uint32_t p) {
  gen::emit(ppcAddi(p, p, stepOf(node)));
  gen::emit(ppcRlwinm(p, p, 0, 0, 31));
}

enum Kind { MOVE, STORE, LOAD, COMPARE, SCAN };

constexpr std::uint32_t BO_DECREMENT_NOT_ZERO = 16;
constexpr std::uint32_t UNROLLED = 4;

void branchIfRunMayWrap(const AbstractOperation* node, std::uint32_t p, std::uint32_t bytes, std::uint16_t careful) {
  plantBranchIfRunMayWrap(node->immediates[0] != 0, 1u << node->sizeType, p, bytes, careful);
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

// CTR = the count (operand 0's low word).
void countInCtr(AbstractOperation* node) {
  gen::emit(ppcRldicl(R0, slotField(node, 1), 0, 32));
  gen::emit(ppcMtctr(R0));
}

// One element of MOVS, STOS or LODS at p (q the destination, the value or the accumulator),
// with p and q moved on, wrapping or not. LODS reads its element into r0.
template <Kind KIND>
void countedElement(const AbstractOperation* node, std::uint32_t p, std::uint32_t q, bool wrap) {
  const auto move = [&](std::uint32_t r) {
    if (wrap) step(node, r);
    else gen::emit(ppcAddi(r, r, stepOf(node)));
  };
  if (KIND == MOVE) {
    copyElement(node, R0, p, q, 0);
    move(q);
  } else if (KIND == STORE) {
    storeElement(node, q, p);
  } else {
    loadElement(node, R0, p);
    gen::emit(ppcRlwimi(q, R0, 0, elementMaskBegin(node), 31));
  }
  move(p);
}

// MOVS, STOS and LODS: results n the count, p operand 1's pointer, and for MOVS the
// destination, for LODS the accumulator in q (STOS's q is its value operand).
template <Kind KIND>
void generateCounted(AbstractOperation* node) {
  if (node->sizeType > 2) reportInternalError("Reached a case for a generate which has not yet been implemented.");
  const std::uint32_t n = resultRegister(node, 0), p = resultRegister(node, 1);
  const std::uint32_t q = KIND == STORE ? slotField(node, 3) : resultRegister(node, 2);
  gen::emit(ppcMr(p, slotField(node, 2)));
  if (KIND != STORE) gen::emit(ppcMr(q, slotField(node, 3)));
  const std::uint16_t careful = theBackEnd->newLabel(), done = theBackEnd->newLabel();
  gen::emit(ppcRldicl(n, slotField(node, 1), 0, 32));
  gen::emit(ppcCmpldi(0, n, 0));
  gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, done);
  // The run's length in bytes, in n for the check.
  gen::emit(ppcRldicr(n, n, node->sizeType, 63 - node->sizeType));
  branchIfRunMayWrap(node, p, n, careful);
  if (KIND == MOVE) branchIfRunMayWrap(node, q, n, careful);
  const std::int32_t stride = stepOf(node);
  const bool unrolled =
      generationOptions.simpleStringLoop == 0 && (KIND == MOVE || (KIND == STORE && node->sizeType == 2));
  if (!unrolled) {
    countInCtr(node);
    const std::uint16_t loop = theBackEnd->newLabel();
    theBackEnd->bindLabel(loop);
    countedElement<KIND>(node, p, q, false);
    gen::plantConditionalBranch(BO_DECREMENT_NOT_ZERO, 0, loop);
  } else {
    // The elements one at a time up to a multiple of four, then four at a time. A word's
    // element goes through the node's scratch register: STOS puts its value in memory
    // order there once.
    const std::uint32_t e = node->sizeType == 2 ? scratch(node, 0) : R0;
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
    const std::uint32_t count = slotField(node, 1);
    gen::emit(ppcAndiDot(R0, count, UNROLLED - 1));
    gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, blocks);
    gen::emit(ppcMtctr(R0));
    theBackEnd->bindLabel(single);
    element(0);
    advance(stride);
    gen::plantConditionalBranch(BO_DECREMENT_NOT_ZERO, 0, single);
    theBackEnd->bindLabel(blocks);
    gen::emit(ppcRlwinmDot(R0, count, 30, 2, 31));  // the count / 4
    gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, done);
    gen::emit(ppcMtctr(R0));
    theBackEnd->bindLabel(block);
    for (std::uint32_t k = 0; k < UNROLLED; ++k) element(static_cast<std::int32_t>(k) * stride);
    advance(static_cast<std::int32_t>(UNROLLED) * stride);
    gen::plantConditionalBranch(BO_DECREMENT_NOT_ZERO, 0, block);
  }
  theBackEnd->plantBranchToLabel(done);
  // A run that may wrap: element by element, each pointer wrapped.
  theBackEnd->bindLabel(careful);
  countInCtr(node);
  const std::uint16_t loop = theBackEnd->newLabel();
  theBackEnd->bindLabel(loop);
  countedElement<KIND>(node, p, q, true);
  gen::plantConditionalBranch(BO_DECREMENT_NOT_ZERO, 0, loop);
  theBackEnd->bindLabel(done);
  gen::emit(ppcLi(n, 0));
}

// CMPS and SCAS: results n the count, p operand 1's pointer, e the element read through it;
// CMPS's q (result 3) operand 2's pointer and f (result 4) the element read through that.
template <Kind KIND>
void generateCompare(AbstractOperation* node) {
  const std::uint32_t n = resultRegister(node, 0), p = resultRegister(node, 1), e = resultRegister(node, 2);
  const std::uint32_t q = KIND == COMPARE ? resultRegister(node, 3) : 0, f = KIND == COMPARE ? resultRegister(node, 4) : 0;
  gen::emit(ppcMr(n, slotField(node, 1)));
  gen::emit(ppcMr(p, slotField(node, 2)));
  gen::emit(ppcLi(e, 0));
  if (KIND == COMPARE) {
    gen::emit(ppcMr(q, slotField(node, 3)));
    gen::emit(ppcLi(f, 0));
  }
  const std::uint16_t loop = theBackEnd->newLabel(), done = theBackEnd->newLabel();
  theBackEnd->bindLabel(loop);
  gen::emit(ppcCmplwi(0, n, 0));
  gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, done);
  loadElement(node, e, p);
  if (KIND == COMPARE) {
    loadElement(node, f, q);
    gen::emit(ppcCmplw(0, e, f));
    step(node, q);
  } else {
    gen::emit(ppcRlwinm(R0, slotField(node, 3), 0, elementMaskBegin(node), 31));
    gen::emit(ppcCmplw(0, e, R0));
  }
  step(node, p);
  gen::emit(ppcAddi(n, n, -1));
  gen::emit(ppcRlwinm(n, n, 0, 0, 31));
  // REPNE stops on the first equal pair, REPE on the first differing one.
  gen::plantConditionalBranch(node->immediates[1] != 0 ? gen::BO_IF_SET : gen::BO_IF_CLEAR, gen::BI_EQ, done);
  theBackEnd->plantBranchToLabel(loop);
  theBackEnd->bindLabel(done);
}

// A result of a multi-result node is in the register its parent's code left it in.
void generateNothing(AbstractOperation*) {}

}  // namespace

void plantBranchIfRunMayWrap(bool down, std::uint32_t size, std::uint32_t p, std::uint32_t bytes,
                             std::uint16_t careful) {
  if (down) {
    // The lowest element, p + size - bytes, must not lie below 0.
    gen::emit(ppcAddi(R0, p, static_cast<std::int32_t>(size)));
    gen::emit(ppcCmpld(0, R0, bytes));
    gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_LT, careful);
    return;
  }
  // The last byte, p + bytes - 1, must lie below 2^32 (addi reads r0 as 0, so the 1 goes
  // first).
  gen::emit(ppcAddi(R0, p, -1));
  gen::emit(ppcAdd(R0, R0, bytes));
  gen::emit(ppcRldiclDot(R0, R0, 32, 32));
  gen::plantConditionalBranch(gen::BO_IF_CLEAR, gen::BI_EQ, careful);
}

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/StringGeneratesTable.inc"
