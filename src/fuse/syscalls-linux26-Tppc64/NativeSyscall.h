#pragma once

#include <cstdint>

class BaseThreadContext;
struct ExceptionState;

// Native system calls made on behalf of a subject thread. The wrapper marks the thread as
// being in a native call and out of the translator while the kernel runs; when a subject
// signal is already pending for the thread the kernel is not entered: the call answers
// EINTR and syscallInterrupted is set, so that the subject's call is issued again once
// the signal has been handled. On failure *errorFlag is 1 and *result holds the errno
// value; on success *errorFlag is 0 and *result the kernel's result. The third argument
// is unused.
//
// The sc of every wrapper and the instruction after it are special sites (entry and exit
// of a native call), so that a host signal arriving in the kernel call is recognised.
void invokeNativeSyscall0(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number);
void invokeNativeSyscall1(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number,
                          long argument1);
void invokeNativeSyscall2(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number,
                          long argument1, long argument2);
void invokeNativeSyscall3(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number,
                          long argument1, long argument2, long argument3);
void invokeNativeSyscall4(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number,
                          long argument1, long argument2, long argument3, long argument4);
void invokeNativeSyscall5(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number,
                          long argument1, long argument2, long argument3, long argument4, long argument5);
void invokeNativeSyscall6(long* result, int* errorFlag, void* unused, BaseThreadContext* context, long number,
                          long argument1, long argument2, long argument3, long argument4, long argument5,
                          long argument6);

// For a host signal that stopped a thread at a wrapper's sc (saved NIP at the entry site):
// records how the call ended and moves the saved NIP past the sc. A set summary-overflow
// bit in the saved CR0 means the kernel already answered with an error
// (syscallFailedWhenInterrupted); otherwise the call never completed (syscallInterrupted).
// Either makes the subject's call be issued again.
void completeInterruptedNativeSyscall(void* unused, BaseThreadContext* context, ExceptionState* state);

// Direct forwarders for host calls with 64-bit arguments: the result, or the positive errno
// with *error set. Only pread64 and pwrite64 go through the wrapper (and its pending-signal
// check); the others enter the kernel at once.
long nativeStatfs64(bool* error, void* unused, const char* path, unsigned long size, void* buffer);
long nativeFadvise64(bool* error, void* unused, int descriptor, long offset, long length, int advice);
long nativeUtimes(bool* error, void* unused, const char* path, const void* times);
long nativeTime(bool* error, void* unused, long* pointer);
long nativePwrite64(bool* error, void* unused, BaseThreadContext* context, int descriptor, const void* buffer,
                    unsigned long count, long offset);
long nativePread64(bool* error, void* unused, BaseThreadContext* context, int descriptor, void* buffer,
                   unsigned long count, long offset);
// 0 with the new position stored through out; on failure the errno, out untouched.
long nativeLseek(bool* error, void* unused, int descriptor, long offset, long* out, int whence);
long nativeFstatfs64(bool* error, void* unused, int descriptor, unsigned long size, void* buffer);
long nativeFtruncate(bool* error, void* unused, int descriptor, long length);
long nativeTruncate(bool* error, void* unused, const char* path, long length);

// Hooks of this host: nothing to do at subject start, and no signal restorer of its own
// (0: the subject's sigaction installs none).
void fuseTargetStartupHook();
long signalActionTargetHook();

// A condition variable waited on interruptibly waits in a native call of the thread, so
// that a pending subject signal ends the wait (the foundation's interruptibleFutexWait
// link): 0 when woken, else the negated error.
int nativeFutexWait(BaseThreadContext* context, std::uint32_t* word, std::uint32_t value,
                    const struct timespec* timeout);

// Asks whether the kernel's fast endian-switch call works: 1 when it does, else 0.
extern "C" int nativeEndianSwitch();
