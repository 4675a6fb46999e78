/*
 * Gives the x86 interpreter its checked register access, its segment-relative stores and its ways
 * out of an instruction. Registers are reached through the thread context, and memory writes also
 * take the lastAccess record. The exits build on one another: refuseCodeFetch raises the refused
 * fetch and then falls into abandonChangedInstruction, which releases the atomic lock and restarts
 * the run loop at instructionStart under the running tag.
 */
#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

std::uint32_t X86InterpreterCore::readRegister(RegisterID id) {
  if (!isRegisterReadable(id)) {
    reportInternalError("Illegal attempt to read reg %i", static_cast<int>(id));
    return 0;
  }
  return getSubjectRegister(threadContext->registers, id);
}

// An illegal write is reported and dropped, leaving the register as it was; the unnamed flag has
// no effect here.
void X86InterpreterCore::writeRegister(RegisterID id, std::uint32_t value, bool) {
  if (!isRegisterWritable(id)) {
    reportInternalError("Illegal attempt to write to reg(%i) with value(0x%x)", static_cast<int>(id), value);
    return;
  }
  setSubjectRegister(threadContext->registers, id, value);
}

void X86InterpreterCore::writeRegisterWord(RegisterID id, std::uint32_t value) {
  writeRegisterFileWord(threadContext, id, value);
}

SubjectAddress X86InterpreterCore::segmentedAddress(SubjectAddress offset, RegisterID segment) const {
  // An id outside REG_ES to REG_GS means no segment applies, so the offset is already the address.
  if (segment < REG_ES || segment > REG_GS) return offset;
  return addSegmentBase(threadContext, runningTag, offset, segment - REG_ES);
}

void X86InterpreterCore::storeResult(SubjectAddress offset, std::uint32_t value, X86SizeType width,
                                     RegisterID segment) {
  std::uint32_t address = segmentedAddress(offset, segment);
  switch (width) {
    case 8:
      writeSubjectMemory8(&lastAccess, address, value & 0xFF);
      break;
    case 16:
      writeSubjectMemory16(&lastAccess, address, value & 0xFFFF);
      break;
    // Type 23, which storeResultFP uses for a single-precision float, also fills four bytes; the
    // bits are stored unconverted.
    case 23:
    case 32:
      writeSubjectMemory32(&lastAccess, address, value);
      break;
    default:
      reportInternalError("unimplemented size for storing: %d", static_cast<int>(width));
  }
}

void X86InterpreterCore::countInterpretedAddress(SubjectAddress address) {
  // Both bounds belong to the excluded range.
  if (address >= INTERPRET_RANGE_START && address <= INTERPRET_RANGE_END) return;
  ExecutionCountCache::countBlockStart(address, this);
}

void X86InterpreterCore::releaseAtomicLock() {
  // The ownership test lets exit paths call this without knowing whether the current instruction
  // took the lock.
  if (isStaticLockHeldBy(&interpreterAtomicLock, threadContext)) {
    releaseStaticLock(&interpreterAtomicLock, threadContext);
  }
}

void X86InterpreterCore::abandonChangedInstruction() {
  threadContext->inTranslator = 1;
  releaseAtomicLock();
  restartRunLoop(&threadContext->restartRecord,
                 SubjectExecutionState(X86CompatibilityTag(runningTag), instructionStart), threadContext);
}

void X86InterpreterCore::refuseCodeFetch(SubjectAddress address) {
  // Released first so that the lock is not held while the fault is raised; the second release in
  // abandonChangedInstruction then finds nothing to do.
  releaseAtomicLock();
  X86VoskInterpreterDelegate::raiseRefusedFetchAt(threadContext, runningTag, instructionStart, address);
  abandonChangedInstruction();
}
