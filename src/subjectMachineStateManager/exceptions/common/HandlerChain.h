#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/common/ReferenceCounted.h"

class BaseThreadContext;
class ThreadContext;
struct ExceptionState;

// The answer of a handler on a signal chain.
enum HandleResponse : std::uint32_t {
  PASS_ON = 0,           // not handled: the next handler runs
  REQUIRE_RESTART = 1,   // continue the subject from the thread's precise state
  REQUIRE_RETURN = 2,    // return into the interrupted context as the handler left it
  GOTO_ERROR_STAGE = 3,  // skip to the error handlers
  RESOLVE_ERROR = 4,     // the chain failed
};

// The four chains of one signal, in the order the signal manager walks them.
enum HandlerSlot : std::uint32_t {
  PREFILTER_SIGNAL = 0,
  TARGET_SIGNAL = 1,
  SUBJECT_SIGNAL = 2,
  ERROR_SIGNAL = 3,
};

// What the subject's disposition of a signal is; the SUBJECT_SIGNAL slot holds one of these.
enum SubjectHandlerType : std::uint64_t {
  SUBJECT_DEFAULT = 0,
  SUBJECT_IGNORE = 1,
  SUBJECT_HANDLER = 2,
};

typedef HandleResponse (*SignalHandlerFunction)(siginfo_t* info, ExceptionState* state, ThreadContext* context);

// The chains of one signal: four slot heads, each with a first node that always exists.
// In the handler slots a node's value is a handler (0: an empty entry, skipped); in
// SUBJECT_SIGNAL only the first node is used and its value is the subject type.
class HandlerChain {
 public:
  static constexpr unsigned SLOT_COUNT = 4;

  struct Node {
    std::uint64_t value;
    Node* next;
  };

  HandlerChain();
  ~HandlerChain();
  HandlerChain(const HandlerChain&) = delete;
  // Replaces this chain's nodes by copies of other's, node by node, in order.
  HandlerChain& operator=(const HandlerChain& other);

  // Adds a handler (SUBJECT_SIGNAL: sets the subject type); in front when `front` is set.
  void addToSlot(std::uint32_t slot, std::uint64_t handler, bool front);
  // Empties the first entry holding the handler (SUBJECT_SIGNAL: back to SUBJECT_DEFAULT).
  void removeFromSlot(std::uint32_t slot, std::uint64_t handler);
  // Runs the handlers of one slot until one answers other than PASS_ON.
  HandleResponse resolvingSignalChain(std::uint32_t slot, siginfo_t* info, ExceptionState* state,
                                      ThreadContext* context);
  // Whether any entry of PREFILTER_SIGNAL or TARGET_SIGNAL holds a handler.
  bool hasHandlers() const;
  int getSubjectType() const { return static_cast<int>(slots[SUBJECT_SIGNAL]->value); }

  Node* slots[SLOT_COUNT];

 private:
  static void freeNodes(Node* first);
};

// The handler chains of a thread (shared by threads created with shared handlers): one
// HandlerChain per signal number 0 to 64. The lock of the base guards the reference
// count only.
class HandlerChainTable : public ReferenceCounted {
 public:
  static constexpr int CHAIN_COUNT = 65;

  HandlerChainTable() = default;
  ~HandlerChainTable() override = default;

  HandlerChain chains[CHAIN_COUNT];
};

// The table of a thread context, created on first use.
HandlerChainTable* handlerChainTableOf(BaseThreadContext* context);

inline std::uint64_t handlerValue(SignalHandlerFunction handler) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handler));
}

// The handler behind SUBJECT_HANDLER: the exception mechanism's runSubjectHandler.
HandleResponse runSubjectHandlerThunk(siginfo_t* info, ExceptionState* state, ThreadContext* context);

// The signal number of a subject siginfo, whose top byte may carry an x86 trap number.
inline int subjectSignalNumber(const siginfo_t* info) { return info->si_signo & 0xffffff; }

// The si_code of the SIGSEGV that restarts a thread for its tracer (the ptrace restart
// signal).
constexpr int PTRACE_RESTART_CODE = static_cast<int>(0xff110000);

// Whether a signal was raised by the fault or trap of an instruction (rather than sent by
// a process): such a signal cannot be ignored, since the instruction would fault again, or
// a breakpoint would be passed unseen.
inline bool isInstructionFault(const siginfo_t* info) {
  int signal = info->si_signo;
  return (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP) &&
         info->si_code > 0;
}
