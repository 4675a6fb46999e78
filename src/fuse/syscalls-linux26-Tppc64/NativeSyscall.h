#pragma once

class BaseThreadContext;

// Native system calls made on behalf of a subject thread. The thread is marked as being in
// a system call; when a subject signal is already pending for it the call is not entered
// and answers EINTR. On failure *errorFlag is 1 and *result holds the errno value; on
// success *errorFlag is 0 and *result the kernel's result. The third argument is unused.
void invokeNativeSyscall4(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number,
                          long argument1, long argument2, long argument3, long argument4);
