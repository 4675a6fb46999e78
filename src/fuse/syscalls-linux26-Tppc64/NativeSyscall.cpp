/*
 * Enters the host kernel for a subject thread along two paths. The invokeNativeSyscall wrappers go
 * through issueNativeCall, which marks the thread in its context and looks for a pending subject
 * signal before the sc; nativePread64, nativePwrite64 and nativeFutexWait use this path too. The
 * other forwarders go through forwardHostCall and the C library, without a context. Both paths
 * give a positive errno on failure. completeInterruptedNativeSyscall serves the host signal side:
 * it edits the saved registers of a thread stopped at a wrapper's sc and leaves its verdict in the
 * same context.
 */
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/Tlinux/FaultSiteMarker.h"
#include "utilities/Tlinux/HostSavedRegisters.h"
#include "utilities/common/UtilitiesLinks.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// The second level lets a macro argument expand before # quotes it; used directly, NATIVE_STRING
// would quote the argument's name instead of its value.
#define NATIVE_STRING(x) #x
#define NATIVE_SITE_TYPE(x) NATIVE_STRING(x)

// One native call. Everything between leaving the translator (inTranslator := 0) and the
// sc is plain loads, stores, compares, branches and condition-register moves: a host signal
// arriving there is resolved by stepping these instructions. Each caller inlines its own
// copy, so every wrapper has an sc of its own, recorded as an entry site with the
// instruction after it as an exit site. The kernel may change r0, r3-r12, CTR, XER and the
// volatile condition-register fields.
__attribute__((always_inline)) inline void issueNativeCall(long* result, int* errorFlag, BaseThreadContext* context,
                                                           long number, long a1, long a2, long a3, long a4, long a5,
                                                           long a6) {
  // The kernel takes the call number in r0 and the arguments in r3 to r8, and answers in r3. All
  // are read-write operands of the asm because the kernel may change them.
  register long r0 asm("r0") = number;
  register long r3 asm("r3") = a1;
  register long r4 asm("r4") = a2;
  register long r5 asm("r5") = a3;
  register long r6 asm("r6") = a4;
  register long r7 asm("r7") = a5;
  register long r8 asm("r8") = a6;
  unsigned long conditions;
  unsigned long scratch;
  // The crxor must follow the cmpwi: a compare copies XER's summary overflow into CR0, and a stale
  // bit at the sc would make completeInterruptedNativeSyscall take a call that never ran for a
  // failed one. After the sc, inTranslator goes back to 1 only if it is still 0. The path at label
  // 1 skips the kernel but looks like a failed call: EINTR in r3 and, through lis, the
  // summary-overflow bit in conditions. context must not sit in r0, which as a base register reads
  // as zero.
  asm volatile(
      "li %[scratch],1\n\t"
      "stb %[scratch],%[nativeOffset](%[context])\n\t"
      "li %[scratch],0\n\t"
      "stb %[scratch],%[translatorOffset](%[context])\n\t"
      "lbz %[scratch],%[pendingOffset](%[context])\n\t"
      "cmpwi %[scratch],0\n\t"
      "bne- 1f\n\t"
      "crxor 3,3,3\n\t" VEXA_SPECIAL_SITE_ASM(NATIVE_SITE_TYPE(SPECIAL_SITE_SYSCALL_ENTRY), "sc")
          VEXA_SPECIAL_SITE_ASM(NATIVE_SITE_TYPE(SPECIAL_SITE_SYSCALL_EXIT), "mfcr %[conditions]")
      "lbz %[scratch],%[translatorOffset](%[context])\n\t"
      "cmpwi %[scratch],0\n\t"
      "bne+ 2f\n\t"
      "li %[scratch],1\n\t"
      "stb %[scratch],%[translatorOffset](%[context])\n\t"
      "b 2f\n"
      "1:\n\t"
      "li %[scratch],1\n\t"
      "stb %[scratch],%[translatorOffset](%[context])\n\t"
      "stb %[scratch],%[interruptedOffset](%[context])\n\t"
      "li %%r3,%[interrupted]\n\t"
      "lis %[conditions],%[summaryOverflowHigh]\n"
      "2:\n\t"
      : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8), [conditions] "=&r"(conditions),
        [scratch] "=&b"(scratch)
      : [context] "b"(context), [nativeOffset] "i"(offsetof(BaseThreadContext, inNativeSyscall)),
        [translatorOffset] "i"(offsetof(BaseThreadContext, inTranslator)),
        [pendingOffset] "i"(offsetof(BaseThreadContext, interruptPending)),
        [interruptedOffset] "i"(offsetof(BaseThreadContext, syscallInterrupted)), [interrupted] "i"(EINTR),
        [summaryOverflowHigh] "i"(HOST_CR0_SUMMARY_OVERFLOW >> 16)
      : "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "cr1", "cr5", "cr6", "cr7", "memory");
  *errorFlag = (conditions & HOST_CR0_SUMMARY_OVERFLOW) != 0 ? 1 : 0;
  *result = r3;
}

// A forwarder's host call, made without the pending-signal check.
long forwardHostCall(bool* error, long number, long a1, long a2 = 0, long a3 = 0, long a4 = 0) {
  // syscall() answers -1 and leaves the cause in errno, which the return swaps in: a missing path
  // gives 2 (ENOENT) with *error true.
  long answer = syscall(number, a1, a2, a3, a4);
  *error = answer == -1;
  return *error ? errno : answer;
}

// Bridges the wrapper's int flag to the forwarders' bool. A subject signal already pending gives
// EINTR with *error true, without the kernel being entered.
long throughWrapper(bool* error, BaseThreadContext* context, long number, long a1, long a2, long a3, long a4) {
  long result;
  int failed;
  invokeNativeSyscall4(&result, &failed, nullptr, context, number, a1, a2, a3, a4);
  *error = failed != 0;
  return result;
}

}  // namespace

void invokeNativeSyscall0(long* result, int* errorFlag, void*, BaseThreadContext* context, long number) {
  issueNativeCall(result, errorFlag, context, number, 0, 0, 0, 0, 0, 0);
}
void invokeNativeSyscall1(long* result, int* errorFlag, void*, BaseThreadContext* context, long number, long a1) {
  issueNativeCall(result, errorFlag, context, number, a1, 0, 0, 0, 0, 0);
}
void invokeNativeSyscall2(long* result, int* errorFlag, void*, BaseThreadContext* context, long number, long a1,
                          long a2) {
  issueNativeCall(result, errorFlag, context, number, a1, a2, 0, 0, 0, 0);
}
void invokeNativeSyscall3(long* result, int* errorFlag, void*, BaseThreadContext* context, long number, long a1,
                          long a2, long a3) {
  issueNativeCall(result, errorFlag, context, number, a1, a2, a3, 0, 0, 0);
}
void invokeNativeSyscall4(long* result, int* errorFlag, void*, BaseThreadContext* context, long number, long a1,
                          long a2, long a3, long a4) {
  issueNativeCall(result, errorFlag, context, number, a1, a2, a3, a4, 0, 0);
}
void invokeNativeSyscall5(long* result, int* errorFlag, void*, BaseThreadContext* context, long number, long a1,
                          long a2, long a3, long a4, long a5) {
  issueNativeCall(result, errorFlag, context, number, a1, a2, a3, a4, a5, 0);
}
void invokeNativeSyscall6(long* result, int* errorFlag, void*, BaseThreadContext* context, long number, long a1,
                          long a2, long a3, long a4, long a5, long a6) {
  issueNativeCall(result, errorFlag, context, number, a1, a2, a3, a4, a5, a6);
}

void completeInterruptedNativeSyscall(void*, BaseThreadContext* context, ExceptionState* state) {
  // issueNativeCall clears this bit just before the sc, so finding it set at the sc means the
  // kernel put it there.
  if ((state->getGpr(HOST_CR_REGISTER) & HOST_CR0_SUMMARY_OVERFLOW) != 0) {
    context->syscallFailedWhenInterrupted = 1;
  } else {
    context->syscallInterrupted = 1;
  }
  // Instructions are 4 bytes long, so an sc at 0x1000 resumes at 0x1004, the mfcr of the exit
  // site. The saved condition register stays as it is, so that mfcr reads the same bit tested
  // above.
  state->setNip(state->getNip() + 4);
}

long nativeStatfs64(bool* error, void*, const char* path, unsigned long size, void* buffer) {
  return forwardHostCall(error, SYS_statfs64, reinterpret_cast<long>(path), static_cast<long>(size),
                         reinterpret_cast<long>(buffer));
}
long nativeFadvise64(bool* error, void*, int descriptor, long offset, long length, int advice) {
  return forwardHostCall(error, SYS_fadvise64, descriptor, offset, length, advice);
}
long nativeUtimes(bool* error, void*, const char* path, const void* times) {
  return forwardHostCall(error, SYS_utimes, reinterpret_cast<long>(path), reinterpret_cast<long>(times));
}
long nativeTime(bool* error, void*, long* pointer) {
  return forwardHostCall(error, SYS_time, reinterpret_cast<long>(pointer));
}
long nativePwrite64(bool* error, void*, BaseThreadContext* context, int descriptor, const void* buffer,
                    unsigned long count, long offset) {
  return throughWrapper(error, context, SYS_pwrite64, descriptor, reinterpret_cast<long>(buffer),
                        static_cast<long>(count), offset);
}
long nativePread64(bool* error, void*, BaseThreadContext* context, int descriptor, void* buffer, unsigned long count,
                   long offset) {
  return throughWrapper(error, context, SYS_pread64, descriptor, reinterpret_cast<long>(buffer),
                        static_cast<long>(count), offset);
}
long nativeLseek(bool* error, void*, int descriptor, long offset, long* out, int whence) {
  // On failure position already holds the errno, which forwardHostCall put there. A good offset
  // goes through out instead, so that the return value can be a plain 0.
  long position = forwardHostCall(error, SYS_lseek, descriptor, offset, whence);
  if (*error) return position;
  *out = position;
  return 0;
}
long nativeFstatfs64(bool* error, void*, int descriptor, unsigned long size, void* buffer) {
  return forwardHostCall(error, SYS_fstatfs64, descriptor, static_cast<long>(size), reinterpret_cast<long>(buffer));
}
long nativeFtruncate(bool* error, void*, int descriptor, long length) {
  return forwardHostCall(error, SYS_ftruncate, descriptor, length);
}
long nativeTruncate(bool* error, void*, const char* path, long length) {
  return forwardHostCall(error, SYS_truncate, reinterpret_cast<long>(path), length);
}

void fuseTargetStartupHook() {}
long signalActionTargetHook() { return 0; }

// A null timeout waits without limit; any other is a relative time. The kernel sleeps only if
// *word still equals value and otherwise fails at once with EAGAIN, so a change of the word made
// just before this call is not missed.
int nativeFutexWait(BaseThreadContext* context, std::uint32_t* word, std::uint32_t value,
                    const struct timespec* timeout) {
  long answer;
  int failed;
  invokeNativeSyscall4(&answer, &failed, nullptr, context, SYS_futex, reinterpret_cast<long>(word), FUTEX_WAIT, value,
                       reinterpret_cast<long>(timeout));
  // The errno comes back as the wrapper gave it, a positive number: 110 for ETIMEDOUT, 4 for
  // EINTR.
  return failed ? static_cast<int>(answer) : 0;
}
