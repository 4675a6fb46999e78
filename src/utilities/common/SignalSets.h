#pragma once

#include <csignal>

// Arithmetic on whole host signal sets: 128 bytes, 16 unsigned 64-bit words.

// out := a OR b, word by word; returns 0.
int sigsetUnion(sigset_t* out, const sigset_t* a, const sigset_t* b);

// out := a AND NOT b, word by word; returns 0.
int sigsetDifference(sigset_t* out, const sigset_t* a, const sigset_t* b);

// True when all 16 words are 0.
bool sigsetIsEmpty(const sigset_t* set);
