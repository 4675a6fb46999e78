#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>

// The per-thread state the translator keeps for one subject thread.
//
// This first form holds only what the static locks and the native system-call wrappers
// work with: the owner id written into lock words, the held-lock count with the host
// signals deferred meanwhile, and the pending-interrupt and in-system-call flags. The
// register file and the other fields that translated code addresses at fixed
// displacements are to come first in the object; keep additions behind them.

// A host signal that arrived while the thread held static locks: separate heap copies of
// the siginfo and of the host ucontext, appended at the tail in order of arrival.
struct DeferredSignal {
  DeferredSignal* next;
  siginfo_t* info;
  void* hostContext;
};

class BaseThreadContext {
 public:
  std::uint8_t interruptPending = 0;          // a subject signal waits to be delivered to this thread
  std::uint32_t threadId = 0;                 // host thread id; the owner id written into lock words
  DeferredSignal* deferredSignals = nullptr;  // host signals that arrived while locks were held
  std::int32_t heldLockCount = 0;             // static locks held with this context
  std::uint8_t inNativeSyscall = 1;           // set on every entry into a native system call

  // Delivers the deferred host signals; called by the lock operations when the held-lock
  // count drops to 0 while signals are waiting.
  void handleSignals() { deferredSignalDelivery(this); }

  static void dropDeferredSignals(BaseThreadContext* context) {
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    DeferredSignal* node = context->deferredSignals;
    context->deferredSignals = nullptr;
    while (node != nullptr) {
      DeferredSignal* next = node->next;
      std::free(node->info);
      std::free(node->hostContext);
      std::free(node);
      node = next;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }

  // The delivery routine. Until signals are routed to the exception mechanism, the default
  // only empties the list with all host signals blocked (nothing defers signals yet); tests
  // put their own routine here to observe the calls.
  inline static void (*deferredSignalDelivery)(BaseThreadContext*) = &dropDeferredSignals;
};
