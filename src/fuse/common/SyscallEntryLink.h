#pragma once

class ThreadContext;

// The system call of INT 0x80, served by the process's i386 conventions: what the
// interpreter's handleSyscall link leads to.
void handleThroughConventions(ThreadContext* context);
