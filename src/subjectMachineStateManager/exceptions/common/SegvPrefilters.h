#pragma once

#include <csignal>

#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

class ThreadContext;
struct ExceptionState;

// SIGSEGV prefilter for accesses to subject pages held in another address space: an
// ordered accessor is sent to the address space that holds the page; a store running
// past the end of its page is completed when it can be.
HandleResponse sigHandlerAddressSpaceFault(siginfo_t* info, ExceptionState* state, ThreadContext* context);

// SIGSEGV and SIGBUS prefilter for the translator's fetch of subject code: a fault there is
// not the translator's failure. A page held in another address space is fetched from
// there; otherwise the fetch resumes after its access with the answer FAILED_CODE_FETCH.
HandleResponse sigHandlerCodeFetchFault(siginfo_t* info, ExceptionState* state, ThreadContext* context);

// SIGSEGV prefilter for redirected shared memory: a fault of the x86 interpreter inside
// the redirect window is turned into the subject's view of the fault; a fault on a
// redirected subject page is completed by stepping the instruction once.
HandleResponse sigHandlerRedirectedAccess(siginfo_t* info, ExceptionState* state, ThreadContext* context);
