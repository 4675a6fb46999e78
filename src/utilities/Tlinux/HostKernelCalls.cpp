/*
 * Thin wrappers that pass their arguments to the host kernel through syscall, which turns a kernel
 * error into -1 with errno set. They keep no state and can be called in any order.
 */
#include "utilities/Tlinux/HostKernelCalls.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The size of the kernel's own signal set: 64 signals.
constexpr long kernelSignalSetSize = 8;

}  // namespace

int hostThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

int hostProcessId() { return static_cast<int>(syscall(SYS_getpid)); }

int hostThreadKill(int thread, int signal) { return static_cast<int>(syscall(SYS_tkill, thread, signal)); }

// The result stays long, and its meaning depends on the operation.
long hostFutexCall(std::uint32_t* word, int operation, std::uint32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, word, operation, value, timeout);
}

int hostSignalAction(int signal, const HostKernelSignalAction* action, HostKernelSignalAction* old) {
  return static_cast<int>(syscall(SYS_rt_sigaction, signal, action, old, kernelSignalSetSize));
}

int hostSignalMask(int how, const sigset_t* set, sigset_t* old) {
  return static_cast<int>(syscall(SYS_rt_sigprocmask, how, set, old, kernelSignalSetSize));
}

int hostPendingSignals(sigset_t* pending) {
  return static_cast<int>(syscall(SYS_rt_sigpending, pending, kernelSignalSetSize));
}

// A null timeout waits without limit, while a zero one only polls and fails with EAGAIN when
// nothing wanted is pending.
int hostTakePendingSignal(const sigset_t* wanted, siginfo_t* info, const struct timespec* timeout) {
  return static_cast<int>(syscall(SYS_rt_sigtimedwait, wanted, info, timeout, kernelSignalSetSize));
}

long hostRemapMemory(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newSize, int flags,
                     std::uint64_t newAddress) {
  // syscall is variadic, so flags is widened to fill a whole register-sized argument.
  return syscall(SYS_mremap, oldAddress, oldSize, newSize, static_cast<long>(flags), newAddress);
}

int hostRemapFilePages(std::uint64_t address, std::uint64_t length, std::uint64_t filePage) {
  // The zeros are the protection, which the kernel requires to be 0, and the flags.
  return static_cast<int>(syscall(SYS_remap_file_pages, address, length, 0, filePage, 0));
}

int hostGetAffinity(int pid, unsigned long size, void* mask) {
  return static_cast<int>(syscall(SYS_sched_getaffinity, pid, size, mask));
}
