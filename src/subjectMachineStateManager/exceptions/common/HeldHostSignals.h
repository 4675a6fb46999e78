#pragma once

#include <csignal>

struct ExceptionState;

// The host signals a thread's host handler left blocked once it recorded them for the
// subject: a recorded signal stays blocked on the host until the subject's handler is
// entered, so that further arrivals wait in the host's pending set, merged as Linux merges
// them, instead of costing a host handler each. The record is the thread's own, as the
// host mask is; only endDelivery may make a system call.
namespace HeldHostSignals {

// Whether the signal may be held: never the translator's own (the faults and traps, its
// wake-up, the C library's two) nor those no mask holds.
bool isHoldable(int signal);
// Leaves the signal blocked when the host handler whose context `state` is returns, and
// records it as held.
void holdBlocked(ExceptionState* state, int signal);
bool isHeld(int signal);
// The subject is about to take the signal at a safe point: a held signal's hold ends with
// this delivery (true when it was held).
bool beginDelivery(int signal);
// The subject's handler is entered for the signal: true when the delivery ends a hold, the
// caller then taking the signal out of the host mask that handler's return restores.
bool takeForHandler(int signal);
// After the delivery: a hold no handler took (the signal was ignored, took a default action
// or was queued behind the subject's mask) ends with the signal unblocked on the host,
// unless `subjectMask` blocks it.
void endDelivery(int signal, const sigset_t& subjectMask);

}  // namespace HeldHostSignals
