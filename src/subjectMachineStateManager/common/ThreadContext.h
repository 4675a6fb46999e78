#pragma once

#include <cstdint>

#include "subjectMachineStateManager/common/ArgvManager.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"

class QuenlarkServerChannel;
class SubjectSignalActionTable;
class SubjectSignalStack;
class SubjectFileDescriptorTable;
class PtraceStatus;

// The full context of one subject thread: the base state plus the objects of the
// emulated process it uses (argument lists, daemon channel, signal actions, descriptor
// table, ptrace state) and its i386 descriptor table.
class ThreadContext : public BaseThreadContext {
 public:
  ThreadContext();
  ~ThreadContext();

  // Creates the thread's own objects; a context is usable only after this or after
  // inheriting from a parent.
  void initialise();
  void inheritFrom(ThreadContext* parent);
  // Takes the parent's descriptor table in place of the context's own (the descriptor part
  // of inheritFrom).
  void shareDescriptorTable(ThreadContext* parent);
  // Replaces the shared descriptor table by a private one whose slots share the
  // parent's entries (a vfork child).
  void initialiseFromParent(ThreadContext* parent);
  void setInitialState(std::uint32_t address, const X86CompatibilityTag* tag);
  // Releases what the context holds: its descriptor table reference, its ptrace state, its
  // shares of the signal actions and stack, its argument lists and the base's resources.
  // Run by the destructor; a second run, or a run on a context never initialised, releases
  // nothing.
  void destroyMembers();

  ArgvManager argvManager;
  // How the context's thread came to be: a thread of its process, a vfork child, or a clone
  // without CLONE_THREAD that shares the memory.
  static constexpr std::uint32_t RELATION_THREAD = 0, RELATION_VFORK_CHILD = 1, RELATION_MEMORY_SHARING_CHILD = 2;
  std::uint32_t processRelation;
  QuenlarkServerChannel* serverChannel;
  std::uint8_t isListenerThread;
  std::uint8_t inSyscallHandler;
  SubjectSignalActionTable* signalActions;
  SubjectSignalStack* subjectSignalStack;
  // Segment descriptors in the i386 user_desc form (entry number, base, limit, flags),
  // kept in the subject's byte order and indexed by descriptor number; a new context's are
  // all clear (never written).
  std::uint32_t gdt[32][4] = {};
  SubjectFileDescriptorTable* descriptorTable;
  PtraceStatus* ptraceStatus;
  std::uint32_t exitStatus;
  std::uint32_t clearChildTid;
  // A signal context's handler runs while the subject's stack pointer stays within
  // [handlerStackLow, handlerStackHigh]; beyond, the handler was left without its return
  // (a longjmp out of it) and what the translator holds for it can go.
  std::uint32_t handlerStackLow;
  std::uint32_t handlerStackHigh;
  // Set on a signal context whose handler was delivered at an exact state of the subject
  // (a safe point, or the start of the instruction that faulted): its frame holds the state
  // and the mask the handler's return resumes with.
  std::uint8_t handlerDeliveredExactly;
  // Set by the delivery of an instruction's fault for the one subject handler it runs: the
  // state is exact although a host signal context is at hand.
  std::uint8_t exactDeliveryInProgress;
  // Set while a system call sends a signal (to its own thread, perhaps): a host signal
  // that comes meanwhile waits for the call's end, a safe point, as the kernel delivers a
  // signal sent to oneself on the return from the call.
  std::uint8_t hostSignalsWaitForCallEnd;

 private:
  void initialiseMembers();
};
