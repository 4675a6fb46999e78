#pragma once

// The host signal the translator's threads send each other to make a thread leave
// translated code at a safe point (evacuations, flushes, memory-consistency requests).
// It is 63 where the host can send 63, else 62: the signal manager picks it at start-up
// (probeInterpOnlySignal). Always use this value, never a signal number.
extern int INTERP_ONLY_SIGNAL;

// The first of the candidate signals that the calling thread can send to itself: blocked,
// sent with tkill, seen pending and taken again, with the thread's mask restored. No
// candidate is left pending. When none works, an internal error.
int probeInterpOnlySignal(const int* candidates, unsigned count);
// 63, else 62.
int probeInterpOnlySignal();
