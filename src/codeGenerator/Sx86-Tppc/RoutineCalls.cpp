// The calls of nodes into run-time routines through the thread context's register file, and
// the generators of the 80-bit call nodes.
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"

#include "codeGenerator/Sx86-Tppc/SimdMmxHelpers.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "utilities/Tppc/PowerPCEncoders.h"

// All entries start at 0, the value boundRoutine reports as not bound.
ExtendedCallRoutines extendedCallRoutines = {};

namespace {

// The slot numbers count 32-bit words of the register file, so a doubleword store covers two of
// them: mmxop0 takes words 144 and 145. The 80-bit slots lie exactly two words apart, and a full
// doubleword in one does not reach the next.
static_assert(REG_MMXRES == 140 && REG_MMXOP0 == 144 && REG_MMXOP1 == 148, "the MMX routines' slots");
static_assert(REG_FLOAT_INPUT_A_TOP == 292 && REG_FLOAT_INPUT_A_BOTTOM == 294 && REG_FLOAT_INPUT_B_TOP == 296 &&
                  REG_FLOAT_INPUT_B_BOTTOM == 298 && REG_FLOAT_OUTPUT_TOP == 300 && REG_FLOAT_OUTPUT_BOTTOM == 302,
              "the 80-bit routines' slots");

// Stores all 64 bits of a general register; the slot's displacement and the base register are
// worked out now, while the code is generated.
void storeSlot(TRegID r, RegisterID slot) {
  theBackEnd->emit(ppcStd(field5(r), getSubjectRegisterOffset(slot), field5(getSubjectRegisterBase())));
}
void loadSlot(TRegID r, RegisterID slot) {
  theBackEnd->emit(ppcLd(field5(r), getSubjectRegisterOffset(slot), field5(getSubjectRegisterBase())));
}
// The value passes through r0 and destroys it, so an operand that might be in r0 has to be stored
// before this is called.
void storeImmediate(std::uint64_t value, RegisterID slot) {
  theBackEnd->loadImmediate64(R0, value);
  storeSlot(R0, slot);
}

// The routine called between the save and the restore. In the integer's call the integer
// goes to r4 after the context has gone to r3 (through r0 when it is in r3).
void plantSavedCall(TargetAddress routine, TRegID integer = -1) {
  // The save comes first because the argument moves below overwrite r3 and r4, which may hold live
  // values. After it the context is taken from r4.
  theBackEnd->plantSaveForCall();
  // With the integer in r3 the sequence is r0 = r3, r3 = r4, r4 = r0; with it in r5 it is just r3
  // = r4, r4 = r5. The context must leave r4 before the integer enters it, and an integer in r3
  // must be set aside before the context arrives there.
  if (integer == R3) theBackEnd->emit(ppcMr(R0, R3));
  theBackEnd->emit(ppcMr(R3, R4));
  if (integer != -1) theBackEnd->emit(ppcMr(R4, integer == R3 ? R0 : field5(integer)));
  theBackEnd->plantCallToAddress(routine, R11, true);
  // Results are loaded by the callers after this point, since a register loaded earlier could be
  // overwritten by the restore.
  theBackEnd->plantRestoreAfterCall();
}

// Both loads use the register file's base register, so the significand's register must not be that
// base, or the second load would read from a wrong address.
void loadExtendedResult(TRegID significand, TRegID signAndExponent) {
  loadSlot(significand, REG_FLOAT_OUTPUT_TOP);
  loadSlot(signAndExponent, REG_FLOAT_OUTPUT_BOTTOM);
}

}  // namespace

// Both operands are in memory before anything is overwritten, so result may equal a or b.
void plantCallWithTwoMmxOperands(TargetAddress routine, TRegID result, TRegID a, TRegID b) {
  storeSlot(a, REG_MMXOP0);
  storeSlot(b, REG_MMXOP1);
  plantSavedCall(routine);
  loadSlot(result, REG_MMXRES);
}

void plantCallWithMmxOperandAndImmediate(TargetAddress routine, TRegID result, TRegID a, std::uint64_t immediate) {
  storeSlot(a, REG_MMXOP0);
  // The register operand is already stored here, so the use of r0 for the immediate cannot spoil
  // it.
  storeImmediate(immediate, REG_MMXOP1);
  plantSavedCall(routine);
  loadSlot(result, REG_MMXRES);
}

void plantCallWithOneMmxOperand(TargetAddress routine, TRegID result, TRegID a) {
  storeSlot(a, REG_MMXOP0);
  plantSavedCall(routine);
  loadSlot(result, REG_MMXRES);
}

// The old destination goes into the result slot because the routine replaces one word of it and
// leaves the merged value in the same slot. Both register operands are stored before the index,
// which takes r0.
void plantCallInsertingMmxWord(TargetAddress routine, TRegID result, TRegID destination, TRegID source,
                               std::uint64_t index) {
  storeSlot(destination, REG_MMXRES);
  storeSlot(source, REG_MMXOP0);
  storeImmediate(index, REG_MMXOP1);
  plantSavedCall(routine);
  loadSlot(result, REG_MMXRES);
}

// Each operand fills two slots, significand in TOP and sign-and-exponent word in BOTTOM, and the
// result comes back in the same arrangement.
void plantCallWithTwoExtendedOperands(TargetAddress routine, TRegID significand, TRegID signAndExponent,
                                      TRegID a0, TRegID a1, TRegID b0, TRegID b1) {
  storeSlot(a0, REG_FLOAT_INPUT_A_TOP);
  storeSlot(a1, REG_FLOAT_INPUT_A_BOTTOM);
  storeSlot(b0, REG_FLOAT_INPUT_B_TOP);
  storeSlot(b1, REG_FLOAT_INPUT_B_BOTTOM);
  plantSavedCall(routine);
  loadExtendedResult(significand, signAndExponent);
}

// The 64-bit result is loaded into a general register from the slot that carries the significand
// in the two-operand call; the other output slot is not read.
void plantCallWithExtendedOperand(TargetAddress routine, TRegID result, TRegID a0, TRegID a1) {
  storeSlot(a0, REG_FLOAT_INPUT_A_TOP);
  storeSlot(a1, REG_FLOAT_INPUT_A_BOTTOM);
  plantSavedCall(routine);
  loadSlot(result, REG_FLOAT_OUTPUT_TOP);
}

void plantCallWithTwoDoubleOperands(TargetAddress routine, TRegID result, TRegID a, TRegID b) {
  // This is a register number fixed at generation time, and the load after the call relies on that
  // register addressing the register file again once the restore has run.
  const std::uint32_t base = field5(getSubjectRegisterBase());
  // A double fits in one slot, so only the TOP slots are written and the BOTTOM ones keep whatever
  // they held.
  theBackEnd->emit(ppcStfd(field5(a), getSubjectRegisterOffset(REG_FLOAT_INPUT_A_TOP), base));
  theBackEnd->emit(ppcStfd(field5(b), getSubjectRegisterOffset(REG_FLOAT_INPUT_B_TOP), base));
  plantSavedCall(routine);
  theBackEnd->emit(ppcLfd(field5(result), getSubjectRegisterOffset(REG_FLOAT_OUTPUT_TOP), base));
}

// No operand slot is written: the integer travels in a register, and only the result passes
// through the register file.
void plantCallWithIntegerForExtended(TargetAddress routine, TRegID significand, TRegID signAndExponent, TRegID a) {
  plantSavedCall(routine, a);
  loadExtendedResult(significand, signAndExponent);
}

// The check runs while code is being generated, so an unbound routine is reported before
// translated code could call address 0.
TargetAddress boundRoutine(TargetAddress routine) {
  if (routine == 0) reportInternalError("A run-time routine that translated code calls is not bound.");
  return routine;
}

TRegID halfRegister(AbstractOperation* node, unsigned k) {
  AbstractOperation* half = node->getResult(k);
  const std::int16_t slot = half->registerSlots[0];
  // An unread half still needs a target for its load, and r0 serves as a throwaway. If both halves
  // are unread, both load into r0 harmlessly. A slot outside 0 to 31 is no general register and
  // gets r0 too.
  if (slot < 0 || slot >= 32 || half->useCount <= 0) return R0;
  return static_cast<TRegID>(slot);
}

namespace {

// The template argument names a member of the table, not its value, so the address is read each
// time a node is generated and may be bound after the generators are registered.
template <TargetAddress ExtendedCallRoutines::*Routine>
void generateTwoOperandCall(AbstractOperation* node) {
  // The results are separate nodes reached through halfRegister; the node's own slots 1 and 2 hold
  // the first operand and 3 and 4 the second.
  plantCallWithTwoExtendedOperands(boundRoutine(extendedCallRoutines.*Routine), halfRegister(node, 0),
                                   halfRegister(node, 1), slotRegister(node, 1), slotRegister(node, 2),
                                   slotRegister(node, 3), slotRegister(node, 4));
}

template <TargetAddress ExtendedCallRoutines::*Routine>
void generateConversionCall(AbstractOperation* node) {
  // There is a single result here, so it sits in the node's own slot 0 and halfRegister is not
  // needed.
  plantCallWithExtendedOperand(boundRoutine(extendedCallRoutines.*Routine), slotRegister(node, 0),
                               slotRegister(node, 1), slotRegister(node, 2));
}

void generateIntegerConversionCall(AbstractOperation* node) {
  plantCallWithIntegerForExtended(boundRoutine(extendedCallRoutines.fromInt64), halfRegister(node, 0),
                                  halfRegister(node, 1), slotRegister(node, 1));
}

// An MMX node that no rewrite lowered calls the helper of its class, the operands passed as
// its shape has them.
template <void (*Helper)(ThreadContext*)>
TargetAddress helperOf() {
  // A helper's address is known when the program is linked, so these calls need no boundRoutine
  // check.
  return reinterpret_cast<TargetAddress>(Helper);
}
template <void (*Helper)(ThreadContext*)>
void generateTwoMmxOperands(AbstractOperation* node) {
  plantCallWithTwoMmxOperands(helperOf<Helper>(), slotRegister(node, 0), slotRegister(node, 1), slotRegister(node, 2));
}
template <void (*Helper)(ThreadContext*)>
void generateMmxOperandAndImmediate(AbstractOperation* node) {
  plantCallWithMmxOperandAndImmediate(helperOf<Helper>(), slotRegister(node, 0), slotRegister(node, 1),
                                      node->immediates[0]);
}
template <void (*Helper)(ThreadContext*)>
void generateOneMmxOperand(AbstractOperation* node) {
  plantCallWithOneMmxOperand(helperOf<Helper>(), slotRegister(node, 0), slotRegister(node, 1));
}
template <void (*Helper)(ThreadContext*)>
void generateMmxWordInsert(AbstractOperation* node) {
  // Slot 1 is the old destination and slot 2 the source of the word; the index is the node's
  // immediate.
  plantCallInsertingMmxWord(helperOf<Helper>(), slotRegister(node, 0), slotRegister(node, 1), slotRegister(node, 2),
                            node->immediates[0]);
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/RoutineCallsTable.inc"
