/*
 * Checks the PowerPC64 system-call wrappers and the forwarders built on them against the running
 * kernel. A wrapper writes its result and a failure flag through pointers and keeps its state in a
 * BaseThreadContext: a pending interrupt ends the call with EINTR before the kernel is entered,
 * and syscallInterrupted records it. The fault-site tests tie the address of the sc instruction
 * and the one after it to the entry and exit kinds. A signal handler uses those kinds to tell
 * whether a blocked read was interrupted and whether it has to complete the call itself.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"

// The first five parameters stand in the order in which the wrapper takes them, with the wrapper
// itself last.
extern "C" void callWithSummaryOverflowSet(long* result, int* errorFlag, void* unused, BaseThreadContext* context,
                                           long number, void (*wrapper)(long*, int*, void*, BaseThreadContext*, long));

namespace {

// Index of the saved condition register in the register set; it lies past the 32 general
// registers, 0 to 31.
constexpr unsigned SAVED_CR = 38;
// The lowest bit of the condition register's first field, the top four of its 32 bits. The PowerPC
// kernel sets it to report a failed system call.
constexpr std::uint64_t SUMMARY_OVERFLOW = 0x10000000;

// Owns both ends of a pipe and closes them on leaving the scope. Nothing in these tests succeeds
// in writing to one, so a blocking read on it waits until a signal ends it.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2];
};

TEST(NativeSyscall, APendingInterruptAnswersEintrWithoutEnteringTheKernel) {
  BaseThreadContext context;
  context.interruptPending = 1;
  context.inTranslator = 1;
  // Starts at 0 so that the 1 expected below can come only from the wrapper, which marks the call
  // even though it turns back before the kernel.
  context.inNativeSyscall = 0;
  Pipe pipe;
  char byte = 'x';
  long result = 0;
  int failed = 0;
  invokeNativeSyscall3(&result, &failed, nullptr, &context, SYS_write, pipe.ends[1], reinterpret_cast<long>(&byte), 1);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(result, EINTR);
  EXPECT_EQ(context.syscallInterrupted, 1);
  EXPECT_EQ(context.inTranslator, 1);
  EXPECT_EQ(context.inNativeSyscall, 1);
  // Nothing reached the pipe.
  fcntl(pipe.ends[0], F_SETFL, O_NONBLOCK);
  // The write end is still open, so without O_NONBLOCK a read of the empty pipe would hang the
  // test instead of failing with EAGAIN.
  EXPECT_EQ(read(pipe.ends[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(NativeSyscall, ResultsAndErrorsComeFromTheKernel) {
  BaseThreadContext context;
  long result = 0;
  // 7 is neither answer a wrapper gives, so a flag of 0 or 1 afterwards was written by the call.
  int failed = 7;
  invokeNativeSyscall1(&result, &failed, nullptr, &context, SYS_close, -1);
  EXPECT_EQ(failed, 1);
  // The result is the positive errno itself, not -1 with errno set as in the C library.
  EXPECT_EQ(result, EBADF);
  EXPECT_EQ(context.inTranslator, 1);
  EXPECT_EQ(context.syscallInterrupted, 0);

  // The same flag is passed on, still 1 from the failed close, so success has to clear it.
  invokeNativeSyscall0(&result, &failed, nullptr, &context, SYS_getpid);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(result, getpid());

  // A summary-overflow bit left set by the caller does not count as a failure.
  result = 0;
  failed = 7;
  callWithSummaryOverflowSet(&result, &failed, nullptr, &context, SYS_getpid, &invokeNativeSyscall0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(result, getpid());
}

TEST(NativeSyscall, EveryArgumentReachesTheKernel) {
  // Argument order shows through pread64 (offset last) and ftruncate; five and six
  // arguments through refusals that depend on the later arguments.
  BaseThreadContext context;
  char path[] = "/tmp/nativeSyscallXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The name goes at once; the file lives on through the descriptor and vanishes at close, even if
  // a check fails.
  unlink(path);
  ASSERT_EQ(write(fd, "abcdefgh", 8), 8);
  char buffer[4] = {};
  long result = 0;
  int failed = 0;
  // Three bytes from offset 2 of "abcdefgh" are "cde". With count and offset exchanged the call
  // would read two bytes, "de".
  invokeNativeSyscall4(&result, &failed, nullptr, &context, SYS_pread64, fd, reinterpret_cast<long>(buffer), 3, 2);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  invokeNativeSyscall2(&result, &failed, nullptr, &context, SYS_ftruncate, fd, 5);
  EXPECT_EQ(failed, 0);
  invokeNativeSyscall3(&result, &failed, nullptr, &context, SYS_lseek, fd, 0, SEEK_END);
  EXPECT_EQ(result, 5);
  // mremap with MREMAP_FIXED (flags 2) but without MREMAP_MAYMOVE: EINVAL.
  invokeNativeSyscall5(&result, &failed, nullptr, &context, SYS_mremap, 0x10000, 4096, 4096, 2, 0x20000);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(result, EINVAL);
  // splice between two non-pipes: EINVAL, with six arguments given.
  invokeNativeSyscall6(&result, &failed, nullptr, &context, SYS_splice, fd, 0, fd, 0, 1, 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(result, EINVAL);
  close(fd);
}

using Wrapper = const void*;

// On this platform a function pointer leads to a descriptor whose first 8-byte word is the address
// of the code, so the pointer itself would not match an address in the site table.
std::uint64_t codeOf(Wrapper descriptor) { return *static_cast<const std::uint64_t*>(descriptor); }

TEST(NativeSyscall, EveryScIsAnEntrySiteAndTheNextInstructionAnExitSite) {
  const Wrapper wrappers[] = {
      reinterpret_cast<Wrapper>(&invokeNativeSyscall0), reinterpret_cast<Wrapper>(&invokeNativeSyscall1),
      reinterpret_cast<Wrapper>(&invokeNativeSyscall2), reinterpret_cast<Wrapper>(&invokeNativeSyscall3),
      reinterpret_cast<Wrapper>(&invokeNativeSyscall4), reinterpret_cast<Wrapper>(&invokeNativeSyscall5),
      reinterpret_cast<Wrapper>(&invokeNativeSyscall6)};
  for (unsigned n = 0; n < 7; ++n) {
    SCOPED_TRACE(n);
    const std::uint64_t code = codeOf(wrappers[n]);
    // The wrapper's own entry site: the first one at or after its code (the wrappers are small).
    std::uint64_t site = 0;
    for (const SpecialSiteRecord& record : specialSites) {
      // A zero address ends the table.
      if (record.address == 0) break;
      // The lowest entry site within 256 bytes is taken, so neither the table's order nor a later
      // wrapper inside the window matters.
      if (record.type == SPECIAL_SYSCALL_ENTRY && record.address >= code && record.address < code + 256 &&
          (site == 0 || record.address < site)) {
        site = record.address;
      }
    }
    ASSERT_NE(site, 0u);
    EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(site), 0x44000002u);  // sc
    EXPECT_EQ(classifyFaultAddress(site), static_cast<std::uint32_t>(SPECIAL_SYSCALL_ENTRY));
    // Instructions are 4 bytes long, so site + 4 is where execution goes on once the kernel
    // returns.
    EXPECT_EQ(classifyFaultAddress(site + 4), static_cast<std::uint32_t>(SPECIAL_SYSCALL_EXIT));
    ExceptionState state;
    std::memset(&state, 0, sizeof state);
    state.setNip(site);
    EXPECT_EQ(classifyFaultSite(&state), static_cast<std::uint32_t>(SPECIAL_SYSCALL_ENTRY));
    state.setNip(site + 4);
    EXPECT_EQ(classifyFaultSite(&state), static_cast<std::uint32_t>(SPECIAL_SYSCALL_EXIT));
  }
}

// With the bit set the call counts as failed and not as interrupted; with it clear the reverse
// holds. The third row sets the other 31 bits, which shows that none of them sways the choice. In
// each row the instruction address moves from 0x10000 to 0x10004, past the sc.
TEST(NativeSyscall, CompletingAnInterruptedCallFollowsTheSummaryOverflowBit) {
  struct Case {
    std::uint64_t conditions;
    int failedWhenInterrupted;
    int interrupted;
  } cases[] = {{SUMMARY_OVERFLOW, 1, 0}, {0, 0, 1}, {0xefffffff, 0, 1}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.conditions);
    BaseThreadContext context;
    ExceptionState state;
    std::memset(&state, 0, sizeof state);
    state.setNip(0x10000);
    state.setGpr(SAVED_CR, row.conditions);
    completeInterruptedNativeSyscall(nullptr, &context, &state);
    EXPECT_EQ(context.syscallFailedWhenInterrupted, row.failedWhenInterrupted);
    EXPECT_EQ(context.syscallInterrupted, row.interrupted);
    EXPECT_EQ(state.getNip(), 0x10004u);
  }
}

// A thread blocked in a wrapped read, interrupted by SIGUSR1 from another thread.
struct BlockedRead {
  // A signal handler gets no argument of its own, so what it shares with run() is static. Zero
  // means that no system-call site has been seen yet.
  static inline std::atomic<std::uint32_t> kindSeen{0};
  static inline std::atomic<bool> complete{false};
  // Points into run()'s stack frame and is cleared before run() returns.
  static inline BaseThreadContext* context = nullptr;

  static inline std::atomic<bool> done{false};

  // Only a signal that finds the thread at a system-call site counts; one that arrives a
  // moment before the sc (a loaded machine) or after the call is ignored, and the sender
  // tries again.
  static void handler(int, siginfo_t*, void* raw) {
    ExceptionState* state = static_cast<ExceptionState*>(raw);
    const std::uint32_t kind = classifyFaultSite(state);
    if (kind != SPECIAL_SYSCALL_ENTRY && kind != SPECIAL_SYSCALL_EXIT) return;
    // The first sighting is kept, since the sender may signal more than once.
    if (kindSeen == 0) kindSeen = kind;
    // With SA_RESTART the kernel puts the address back on the sc to repeat the call. Completing it
    // steps past the sc; otherwise the read would start again and block.
    if (complete && kind == SPECIAL_SYSCALL_ENTRY) completeInterruptedNativeSyscall(nullptr, context, state);
  }

  struct Outcome {
    long result;
    int failed;
    char buffer[4];
  };

  static void* reader(void* argument) {
    auto* pair = static_cast<std::pair<int, Outcome*>*>(argument);
    Outcome* outcome = pair->second;
    invokeNativeSyscall3(&outcome->result, &outcome->failed, nullptr, context, SYS_read, pair->first,
                         reinterpret_cast<long>(outcome->buffer), sizeof outcome->buffer);
    // Stops the sender's loop, and is set only after the wrapper has written the outcome.
    done = true;
    return nullptr;
  }

  // Runs one interrupted read with or without SA_RESTART.
  static Outcome run(bool restart) {
    struct sigaction action = {};
    action.sa_sigaction = &handler;
    action.sa_flags = SA_SIGINFO | (restart ? SA_RESTART : 0);
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    sigaction(SIGUSR1, &action, &previous);
    // The shared state is set before the thread is created, so the reader and the handler find it
    // ready.
    kindSeen = 0;
    done = false;
    complete = restart;
    BaseThreadContext threadContext;
    context = &threadContext;
    Pipe pipe;
    Outcome outcome;
    // The pattern 0x5a in the buffer shows afterwards that the read delivered nothing.
    std::memset(&outcome, 0x5a, sizeof outcome);
    std::pair<int, Outcome*> argument(pipe.ends[0], &outcome);
    pthread_t thread;
    pthread_create(&thread, nullptr, &reader, &argument);
    // Wait until the reader has left the translator, then give it time to block in the kernel.
    while (__atomic_load_n(&threadContext.inTranslator, __ATOMIC_ACQUIRE) != 0) usleep(1000);
    // A signal goes out every 200 ms until the read has returned, because one that misses the
    // system-call site has no effect.
    while (!done) {
      usleep(200000);
      if (!done) pthread_kill(thread, SIGUSR1);
    }
    // The thread is joined only after the last signal, so its id stays valid for pthread_kill even
    // if it has just finished.
    pthread_join(thread, nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(threadContext.inTranslator, 1);
    // The last buffer byte carries syscallInterrupted out, because the context ends with this
    // function. The read stores nothing, so no data is lost.
    outcome.buffer[3] = static_cast<char>(threadContext.syscallInterrupted);
    context = nullptr;
    return outcome;
  }
};

TEST(NativeSyscall, AHostSignalWithoutRestartEndsTheCallWithEintr) {
  BlockedRead::Outcome outcome = BlockedRead::run(false);
  // Without a restart the kernel has already ended the call, so the signal finds the address after
  // the sc.
  EXPECT_EQ(BlockedRead::kindSeen.load(), static_cast<std::uint32_t>(SPECIAL_SYSCALL_EXIT));
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.result, EINTR);
  EXPECT_EQ(outcome.buffer[0], 0x5a);
  EXPECT_EQ(outcome.buffer[3], 0);  // syscallInterrupted
}

TEST(NativeSyscall, AHostSignalWithRestartIsCompletedAsAnInterruptedCall) {
  BlockedRead::Outcome outcome = BlockedRead::run(true);
  EXPECT_EQ(BlockedRead::kindSeen.load(), static_cast<std::uint32_t>(SPECIAL_SYSCALL_ENTRY));
  // The saved condition bits show no failure, so the flag stays 0 and the interruption is reported
  // through the context alone.
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(outcome.buffer[0], 0x5a);  // nothing read
  EXPECT_EQ(outcome.buffer[3], 1);     // syscallInterrupted
}

// Pins the header's constants to the PowerPC numbers; a build against another platform's headers
// would fail here.
TEST(NativeForwarders, HostCallNumbers) {
  const struct {
    const char* name;
    long number;
    long expected;
  } calls[] = {{"statfs64", SYS_statfs64, 252}, {"fadvise64", SYS_fadvise64, 233}, {"utimes", SYS_utimes, 251},
               {"time", SYS_time, 13},          {"pread64", SYS_pread64, 179},     {"pwrite64", SYS_pwrite64, 180},
               {"lseek", SYS_lseek, 19},        {"fstatfs64", SYS_fstatfs64, 253}, {"ftruncate", SYS_ftruncate, 93},
               {"truncate", SYS_truncate, 92}};
  for (const auto& call : calls) EXPECT_EQ(call.number, call.expected) << call.name;
}

TEST(NativeForwarders, ResultsAndErrors) {
  // Starts as true so that the first success has to clear it.
  bool error = true;
  char path[] = "/tmp/nativeForwarderXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);

  EXPECT_EQ(nativeFtruncate(&error, nullptr, fd, 10), 0);
  EXPECT_FALSE(error);
  EXPECT_EQ(nativeTruncate(&error, nullptr, path, 6), 0);
  EXPECT_FALSE(error);
  long position = -1;
  // The forwarder returns 0 or an errno and hands the new offset back through the pointer. The
  // file was cut to 10 and then to 6 bytes, so its end is at 6.
  EXPECT_EQ(nativeLseek(&error, nullptr, fd, 0, &position, SEEK_END), 0);
  EXPECT_FALSE(error);
  EXPECT_EQ(position, 6);
  EXPECT_EQ(nativeTruncate(&error, nullptr, "/nonexistent/file", 0), ENOENT);
  EXPECT_TRUE(error);
  EXPECT_EQ(nativeFtruncate(&error, nullptr, -1, 0), EBADF);
  EXPECT_TRUE(error);

  unsigned char buffer[128];
  EXPECT_EQ(nativeStatfs64(&error, nullptr, "/", sizeof buffer, buffer), 0);
  EXPECT_FALSE(error);
  EXPECT_EQ(nativeFstatfs64(&error, nullptr, fd, sizeof buffer, buffer), 0);
  EXPECT_FALSE(error);
  EXPECT_EQ(nativeFstatfs64(&error, nullptr, -1, sizeof buffer, buffer), EBADF);
  EXPECT_TRUE(error);
  EXPECT_EQ(nativeFadvise64(&error, nullptr, fd, 0, 0, POSIX_FADV_NORMAL), 0);
  EXPECT_FALSE(error);
  EXPECT_EQ(nativeUtimes(&error, nullptr, path, nullptr), 0);
  EXPECT_FALSE(error);
  long now = 0;
  long answer = nativeTime(&error, nullptr, &now);
  EXPECT_FALSE(error);
  EXPECT_EQ(answer, now);
  EXPECT_GT(now, 1000000000);

  BaseThreadContext context;
  // "wxyz" fills bytes 2 to 5 of the 6-byte file, so three bytes read from offset 3 are "xyz".
  EXPECT_EQ(nativePwrite64(&error, nullptr, &context, fd, "wxyz", 4, 2), 4);
  EXPECT_FALSE(error);
  char back[4] = {};
  EXPECT_EQ(nativePread64(&error, nullptr, &context, fd, back, 3, 3), 3);
  EXPECT_FALSE(error);
  EXPECT_EQ(std::string(back, 3), "xyz");
  close(fd);
  unlink(path);
}

TEST(NativeForwarders, LseekOnAPipeLeavesTheOutputUntouched) {
  Pipe pipe;
  bool error = false;
  long position = 12345;
  EXPECT_EQ(nativeLseek(&error, nullptr, pipe.ends[0], 0, &position, SEEK_SET), ESPIPE);
  EXPECT_TRUE(error);
  // A pipe cannot be positioned; on that failure the caller's value must survive.
  EXPECT_EQ(position, 12345);
}

TEST(NativeForwarders, PreadAndPwriteAnswerEintrWhileAnInterruptIsPending) {
  BaseThreadContext context;
  context.interruptPending = 1;
  char path[] = "/tmp/nativeForwarderXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  bool error = false;
  char byte = 'q';
  EXPECT_EQ(nativePwrite64(&error, nullptr, &context, fd, &byte, 1, 0), EINTR);
  EXPECT_TRUE(error);
  error = false;
  EXPECT_EQ(nativePread64(&error, nullptr, &context, fd, &byte, 1, 0), EINTR);
  EXPECT_TRUE(error);
  EXPECT_EQ(context.syscallInterrupted, 1);
  struct stat status;
  fstat(fd, &status);
  // A size of 0 proves that the refused write did not reach the file.
  EXPECT_EQ(status.st_size, 0);
  close(fd);
}

TEST(NativeHooks, StartupHookDoesNothingAndNoRestorer) {
  fuseTargetStartupHook();
  EXPECT_EQ(signalActionTargetHook(), 0);
  // This emulator has no fast endian switch.
  EXPECT_EQ(nativeEndianSwitch(), 0);
}

}  // namespace
