#pragma once

// Host thread ids and signals directed at one thread.

// The calling thread's host id (gettid).
int getThreadId();

// The raw tkill system call: 0, or -1 with errno.
int tkillThread(int threadId, int signal);

// tkill; while the kernel answers EAGAIN, retries with the static locks' back-off, at most
// 10000 times. Returns the last result.
int tkillWithRetries(int threadId, int signal);

// Sends signal to the calling thread with its default action: the action is set to the
// default (only that signal in its mask, no flags) and the signal unblocked first. -1 when
// the action or the mask cannot be set, else the tkill result.
int raiseWithDefaultAction(int signal);

// tkillThread makes its system call through UtilitiesLinks::tkillSystemCall.
