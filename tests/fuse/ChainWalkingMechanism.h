#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

// A mechanism for tests of real host signals: it walks the signal's chains in slot order,
// as the signal manager does, until a handler answers. The subject's handlers are not run
// (PASS_ON) unless a test says otherwise; the run loop is never entered.
class ChainWalkingMechanism : public ExceptionMechanism {
 public:
  HandleResponse handleHostSignal(ThreadContext* context, siginfo_t* info, ExceptionState* state) override {
    HandlerChain& chain = handlerChainTableOf(context)->chains[info->si_signo];
    for (std::uint32_t slot : {PREFILTER_SIGNAL, TARGET_SIGNAL, SUBJECT_SIGNAL, ERROR_SIGNAL}) {
      const HandleResponse answer = chain.resolvingSignalChain(slot, info, state, context);
      if (answer != PASS_ON) return answer;
    }
    return PASS_ON;
  }
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) override {}
  HandleResponse runSubjectHandler(siginfo_t*, ExceptionState*, ThreadContext*) override { return PASS_ON; }
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState, SubjectExecutionState) override {}
};
