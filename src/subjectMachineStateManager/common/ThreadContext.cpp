/*
 * Takes a subject thread's context from neutral field values to release, leaving the work on
 * process objects to MachineStateLinks. After construction, either initialise or inheritFrom must
 * run; initialiseFromParent can then swap a shared descriptor table for a private one. The
 * destructor ends in destroyMembers, which relies on the null pointers set at construction.
 */
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <cstring>

#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"

ThreadContext::ThreadContext() : BaseThreadContext() {
  initialiseMembers();
  descriptorTable = nullptr;
  ptraceStatus = nullptr;
}

void ThreadContext::initialiseMembers() {
  processRelation = 0;
  serverChannel = nullptr;
  isListenerThread = 0;
  inSyscallHandler = 0;
  syscallFailedWhenInterrupted = 0;
  syscallInterrupted = 0;
  handlerEndedNativeCall = 0;
  subjectAccessFault = 0;
  signalActions = nullptr;
  subjectSignalStack = nullptr;
  exitStatus = 0;
  clearChildTid = 0;
  handlerStackLow = 0;
  // With a low bound of 0 this admits every 32-bit stack pointer, so handlerWasLeft stays false
  // until recordHandlerStack narrows the range.
  handlerStackHigh = 0xffffffffu;
  handlerDeliveredExactly = 0;
  exactDeliveryInProgress = 0;
  hostSignalsWaitForCallEnd = 0;
}

void ThreadContext::initialise() {
  BaseThreadContext::initialise();
  MachineStateLinks::createProcessParts(this);
  clearChildTid = 0;
}

void ThreadContext::inheritFrom(ThreadContext* parent) {
  BaseThreadContext::inheritFrom(parent);
  clearChildTid = parent->clearChildTid;
  processRelation = parent->processRelation;
  // Copied by value, so later writes to either gdt leave the other unchanged.
  std::memcpy(gdt, parent->gdt, sizeof gdt);
  shareDescriptorTable(parent);
}

void ThreadContext::shareDescriptorTable(ThreadContext* parent) { MachineStateLinks::shareParentDescriptors(this, parent); }

void ThreadContext::initialiseFromParent(ThreadContext* parent) {
  MachineStateLinks::copyParentDescriptors(this, parent);
}

void ThreadContext::setInitialState(std::uint32_t address, const X86CompatibilityTag* tag) {
  restartRecord.restartAddress = address;
  restartRecord.restartTag = *tag;
}

ThreadContext::~ThreadContext() { destroyMembers(); }

void ThreadContext::destroyMembers() {
  // Saved before the overwrite because releaseBaseResources needs the id the thread had.
  std::uint32_t formerThreadId = threadId;
  threadId = DESTROYED_THREAD_ID;
  if (descriptorTable != nullptr || ptraceStatus != nullptr) MachineStateLinks::releaseProcessParts(this);
  dropReferenceIn(signalActions, this);
  dropReferenceIn(subjectSignalStack, this);
  argvManager.destroy();
  releaseBaseResources(formerThreadId);
}
