// The locked read-modify-write nodes: one sequence that reads a byte, halfword or word of
// subject memory, writes the new value back and leaves the old value, zero-extended, in the
// result register. Every sequence is a lwarx/stwcx. loop on the aligned word that holds the
// operand, between two syncs; a byte or halfword is a lane of that word. An operand no
// reservation covers is handed to a run-time routine that works under the interpreter's
// atomic lock. r0 and r11 are
// free to use; the node's scratch registers follow its operands in its register slots.
#include "codeGenerator/Sx86-Tppc/AtomicGenerates.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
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

}  // namespace

void byteOrderMove(std::uint32_t d, std::uint32_t x) {
  if (glueSelector == 1) {
    gen::emit(ppcMr(d, x));
    return;
  }
  gen::emit(ppcRlwinm(d, x, 8, 0, 31));
  gen::emit(ppcRlwimi(d, x, 24, 0, 7));
  gen::emit(ppcRlwimi(d, x, 24, 16, 23));
}

namespace {

// The load-reserve and store-conditional of the loop, each a fault point.
void reserve(const AbstractOperation* node, std::uint32_t d, std::uint32_t address) {
  recordFaultPoint(node);
  gen::emit(ppcLwarx(d, 0, address));
}
void storeConditional(const AbstractOperation* node, std::uint32_t s, std::uint32_t address, std::uint16_t loop) {
  recordFaultPoint(node);
  gen::emit(ppcStwcxDot(s, 0, address));
  gen::plantConditionalBranch(gen::BO_IF_CLEAR, gen::BI_EQ, loop);
}

std::uint16_t bindHere() {
  const std::uint16_t label = theBackEnd->newLabel();
  theBackEnd->bindLabel(label);
  return label;
}

// The last bit of the lane's mask in a rlwinm (24 byte, 16 halfword).
std::uint32_t laneMaskBegin(std::uint32_t sizeType) { return sizeType == 0 ? 24 : 16; }

void refuseSize(std::uint32_t sizeType) {
  if (sizeType > 2) reportInternalError("Size type %d not supported.", static_cast<int>(sizeType));
}

// The word address of the lane in r0, and in r11 the lane's shift in the word read in
// memory order (8 times the operand's offset in the word). The fault handler finds the
// operand of a faulting reservation from the two.
static_assert(R0 == LANE_WORD_REGISTER && R11 == LANE_SHIFT_REGISTER, "the lane's registers");
void laneAddressing(std::uint32_t address) {
  gen::emit(ppcRlwinm(R0, address, 0, 0, 29));
  gen::emit(ppcRlwinm(R11, address, 3, 27, 28));
}

// The lane of a byte or halfword inside its reserved word: R0 the word's address, R11 the
// lane's shift, `mask` the lane's bits in the word as read in memory order.
void laneSetup(std::uint32_t address, std::uint32_t mask, std::uint32_t sizeType) {
  laneAddressing(address);
  gen::emit(ppcLi(mask, 0));
  gen::emit(ppcOri(mask, mask, sizeType == 0 ? 0xFF : 0xFFFF));
  gen::emit(ppcSlw(mask, mask, R11));
}

// Reserves the lane's word into `word`, leaves it in subject order in `ordered` and the
// lane's old value, zero-extended, in `old`.
void reserveLane(const AbstractOperation* node, std::uint32_t word, std::uint32_t ordered, std::uint32_t old,
                 std::uint32_t mb) {
  reserve(node, word, R0);
  byteOrderMove(ordered, word);
  gen::emit(ppcSrw(old, ordered, R11));
  gen::emit(ppcRlwinm(old, old, 0, mb, 31));
}

// A word not on a multiple of 4, or a halfword in the last byte of its word, lies outside
// any one reservation: such an operand branches to a plain read, update and write instead of
// raising an alignment fault. Returns the branch's label, 0 for a byte.
std::uint16_t branchIfMisaligned(std::uint32_t address, std::uint32_t sizeType) {
  if (sizeType == 0) return 0;
  if (sizeType == 2) {
    gen::emit(ppcAndiDot(R0, address, 3));
    return gen::plantForwardBranch(gen::BO_IF_CLEAR, gen::BI_EQ);
  }
  gen::emit(ppcRlwinm(R0, address, 0, 30, 31));
  gen::emit(ppcCmplwi(0, R0, 3));
  return gen::plantForwardBranch(gen::BO_IF_SET, gen::BI_EQ);
}

// The misaligned operand's code, after the reservation form, which jumps over it: a call of
// the routine that makes the operation under the interpreter's atomic lock, so it is atomic
// against the interpreter's locked operations and every other such call. r3-r13 but the
// result's register and the condition fields keep their values across it. `source` and
// `compare` are registers, or -1 for none. An operand the subject may not read or write is
// left alone by the routine, which names the access that faults: the code makes it here, a
// byte read (and written back), so that the fault is translated code's own access's, and
// asks the routine to go on with the request once it returns. The read and the write are
// fault points: a fault there is the locked instruction's, taken at its start.
void placeMisaligned(const AbstractOperation* node, std::uint16_t label, std::uint32_t request, std::uint32_t r,
                     std::uint32_t a, std::int32_t source, std::int32_t compare) {
  if (label == 0) return;
  const std::uint16_t end = theBackEnd->newLabel();
  theBackEnd->plantBranchToLabel(end);
  theBackEnd->bindLabel(label);
  PPCRegisterSet kept = noRegisters();
  for (TRegID k = R3; k <= R13; ++k)
    if (static_cast<std::uint32_t>(k) != r) kept = kept.with(k);
  gen::emit(ppcMfcr(R11));
  ParameterList& arguments = theBackEnd->parameters;
  arguments.addRegisterParameter(R4);
  arguments.addImmediateParameter(request);
  arguments.addRegisterParameter(static_cast<std::int32_t>(a));
  for (const std::int32_t value : {source, compare}) {
    if (value < 0) arguments.addImmediateParameter(0);
    else arguments.addRegisterParameter(value);
  }
  theBackEnd->call(GenerationLinks::lockedOperation, true, arguments, kept, true, static_cast<TRegID>(r));
  const std::uint16_t answered = theBackEnd->newLabel(), done = theBackEnd->newLabel();
  theBackEnd->bindLabel(answered);
  gen::emit(ppcRldiclDot(R0, r, 1, 63));  // the refusal bit
  gen::plantConditionalBranch(gen::BO_IF_SET, gen::BI_EQ, done);
  gen::emit(ppcRldiclDot(R0, r, 2, 63));  // the store bit
  gen::emit(ppcRldicl(r, r, 0, 32));      // the address
  recordFaultPoint(node);
  gen::emit(ppcLbzx(R0, 0, r));
  const std::uint16_t readFault = gen::plantForwardBranch(gen::BO_IF_SET, gen::BI_EQ);
  recordFaultPoint(node);
  gen::emit(ppcStbx(R0, 0, r));
  gen::bindForwardBranch(readFault);
  arguments.addRegisterParameter(R4);
  theBackEnd->call(GenerationLinks::resumedLockedOperation, true, arguments, kept, true, static_cast<TRegID>(r));
  theBackEnd->plantBranchToLabel(answered);
  theBackEnd->bindLabel(done);
  gen::emit(ppcMtcrf(0xFF, R11));
  theBackEnd->bindLabel(end);
}

}  // namespace

void plantArithOperation(std::uint32_t n, std::uint32_t o, std::uint32_t v, std::uint32_t operation) {
  switch (operation) {
    case ATOMIC_NOT:
      return gen::emit(ppcNor(n, o, o));
    case ATOMIC_NEG:
      return gen::emit(ppcNeg(n, o));
    case ATOMIC_ADD:
      return gen::emit(ppcAdd(n, o, v));
    case ATOMIC_SUB:
      return gen::emit(ppcSubf(n, v, o));
    case ATOMIC_AND:
      return gen::emit(ppcAnd(n, o, v));
    case ATOMIC_OR:
      return gen::emit(ppcOr(n, o, v));
    case ATOMIC_XOR:
      return gen::emit(ppcXor(n, o, v));
    case ATOMIC_XCHG:
      return gen::emit(ppcMr(n, v));
    default:
      reportInternalError("Reached an unimplemented generate.");
  }
}

// The update of the old value by S (or the exchange with S), at any size.
void plantAtomicUpdate(const AbstractOperation* node, std::uint32_t operation, std::uint32_t sizeType) {
  refuseSize(sizeType);
  const std::uint32_t r = slotField(node, 0), a = slotField(node, 1);
  const std::uint32_t s = node->operandCount > 1 ? slotField(node, 2) : 0;
  gen::emit(ppcSync());
  const std::uint16_t misaligned = branchIfMisaligned(a, sizeType);
  if (sizeType == 2) {
    const std::uint32_t t0 = scratch(node, 0);
    const std::uint16_t loop = bindHere();
    reserve(node, R11, a);
    byteOrderMove(t0, R11);
    plantArithOperation(R11, t0, s, operation);
    byteOrderMove(R0, R11);
    storeConditional(node, R0, a, loop);
    gen::emit(ppcMr(r, t0));
  } else {
    const std::uint32_t t0 = scratch(node, 0), t1 = scratch(node, 1), t2 = scratch(node, 2), t3 = scratch(node, 3),
                        t4 = scratch(node, 4), t5 = scratch(node, 5);
    const std::uint32_t mb = laneMaskBegin(sizeType);
    laneSetup(a, t4, sizeType);
    const std::uint16_t loop = bindHere();
    reserveLane(node, t0, t1, t2, mb);
    plantArithOperation(t3, t2, s, operation);
    gen::emit(ppcRlwinm(t3, t3, 0, mb, 31));
    gen::emit(ppcSlw(t3, t3, R11));
    gen::emit(ppcAndc(t1, t1, t4));
    gen::emit(ppcOr(t1, t1, t3));
    byteOrderMove(t5, t1);
    storeConditional(node, t5, R0, loop);
    gen::emit(ppcMr(r, t2));
  }
  placeMisaligned(node, misaligned, lockedRequest(operation, sizeType), r, a,
                  node->operandCount > 1 ? static_cast<std::int32_t>(s) : -1, -1);
  gen::emit(ppcSync());
}

// The compare-exchange: S is stored when the old value equals C; otherwise the reserved
// word is stored back unchanged, so the loop always ends in a successful store.
void plantAtomicCompareExchange(const AbstractOperation* node, std::uint32_t sizeType) {
  refuseSize(sizeType);
  const std::uint32_t r = slotField(node, 0), a = slotField(node, 1), s = slotField(node, 2), c = slotField(node, 3);
  gen::emit(ppcSync());
  const std::uint16_t misaligned = branchIfMisaligned(a, sizeType);
  if (sizeType == 2) {
    const std::uint32_t t0 = scratch(node, 0);
    theBackEnd->plantAlignmentNops();
    const std::uint16_t loop = bindHere();
    reserve(node, R11, a);
    byteOrderMove(t0, R11);
    gen::emit(ppcCmplw(0, t0, c));
    gen::emit(ppcMr(R0, R11));
    const std::uint16_t store = gen::plantForwardBranch(gen::BO_IF_CLEAR, gen::BI_EQ);
    byteOrderMove(R0, s);
    gen::bindForwardBranch(store);
    storeConditional(node, R0, a, loop);
    gen::emit(ppcMr(r, t0));
  } else {
    const std::uint32_t t0 = scratch(node, 0), t1 = scratch(node, 1), t2 = scratch(node, 2), t3 = scratch(node, 3),
                        t4 = scratch(node, 4), t5 = scratch(node, 5);
    const std::uint32_t mb = laneMaskBegin(sizeType);
    laneSetup(a, t4, sizeType);
    const std::uint16_t loop = bindHere();
    reserveLane(node, t0, t1, t2, mb);
    gen::emit(ppcRlwinm(t3, c, 0, mb, 31));
    gen::emit(ppcCmplw(0, t2, t3));
    gen::emit(ppcMr(t5, t0));
    const std::uint16_t store = gen::plantForwardBranch(gen::BO_IF_CLEAR, gen::BI_EQ);
    gen::emit(ppcRlwinm(t3, s, 0, mb, 31));
    gen::emit(ppcSlw(t3, t3, R11));
    gen::emit(ppcAndc(t1, t1, t4));
    gen::emit(ppcOr(t1, t1, t3));
    byteOrderMove(t5, t1);
    gen::bindForwardBranch(store);
    storeConditional(node, t5, R0, loop);
    gen::emit(ppcMr(r, t2));
  }
  placeMisaligned(node, misaligned, lockedRequest(ATOMIC_COMPARE_EXCHANGE, sizeType), r, a, static_cast<std::int32_t>(s),
                  static_cast<std::int32_t>(c));
  gen::emit(ppcSync());
}

// The bit tests: operand 1 is the bit's index in the operand (halfword or word); the mask
// is built in memory order before the loop, which sets, clears or flips that bit.
void plantAtomicBitTest(const AbstractOperation* node, std::uint32_t operation) {
  const std::uint32_t sizeType = node->sizeType;
  if (sizeType != 1 && sizeType != 2) reportInternalError("Size type %d not supported.", static_cast<int>(sizeType));
  const std::uint32_t r = slotField(node, 0), a = slotField(node, 1), s = slotField(node, 2);
  const std::uint32_t t0 = scratch(node, 0), t1 = scratch(node, 1);
  gen::emit(ppcSync());
  const std::uint16_t misaligned = branchIfMisaligned(a, sizeType);
  std::uint32_t address = a, mask = R11;
  if (sizeType == 2) {
    gen::emit(ppcLi(R0, 1));
    gen::emit(ppcSlw(R0, R0, s));
    byteOrderMove(R11, R0);
  } else {
    mask = scratch(node, 2);
    gen::emit(ppcRlwinm(R0, a, 3, 27, 28));
    gen::emit(ppcAdd(R0, R0, s));
    gen::emit(ppcLi(R11, 1));
    gen::emit(ppcSlw(R11, R11, R0));
    byteOrderMove(mask, R11);
    laneAddressing(a);
    address = R0;
  }
  const std::uint16_t loop = bindHere();
  reserve(node, t0, address);
  if (operation == ATOMIC_BIT_SET) gen::emit(ppcOr(t1, t0, mask));
  else if (operation == ATOMIC_BIT_RESET) gen::emit(ppcAndc(t1, t0, mask));
  else gen::emit(ppcXor(t1, t0, mask));
  storeConditional(node, t1, address, loop);
  if (sizeType == 2) {
    byteOrderMove(r, t0);
  } else {
    byteOrderMove(t1, t0);
    gen::emit(ppcSrw(t1, t1, R11));
    gen::emit(ppcRlwinm(r, t1, 0, 16, 31));
  }
  placeMisaligned(node, misaligned, lockedRequest(operation, sizeType), r, a, static_cast<std::int32_t>(s), -1);
  gen::emit(ppcSync());
}

namespace {

template <std::uint32_t OPERATION>
void generateUpdate(AbstractOperation* node) {
  plantAtomicUpdate(node, OPERATION, node->sizeType);
}
void generateCompareExchange(AbstractOperation* node) { plantAtomicCompareExchange(node, node->sizeType); }
template <std::uint32_t OPERATION>
void generateBitTest(AbstractOperation* node) {
  plantAtomicBitTest(node, OPERATION);
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/AtomicGeneratesTable.inc"
