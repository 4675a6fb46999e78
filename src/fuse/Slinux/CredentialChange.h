#pragma once

class ThreadContext;

// After a system call changed the process's credentials: the daemon's shared translation
// cache stops serving this process (through the thread's daemon channel, when it has one).
void sbcIgnoreClientOnCredentialChange(ThreadContext* context);
