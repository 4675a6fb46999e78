/*
 * Runs the crash catcher in child processes and judges it by their exit status and by the text
 * they leave on standard error. Most cases build a signal record by hand and call catchSignals
 * directly, with the raising call or the limit reader replaced through links where the test has to
 * observe or disturb a step. Further cases check the report made for internal errors, the
 * installing and removing of handlers and the debug manager's part in that. The last one reads
 * memory that faults, in the test process itself and then beside a second thread.
 */
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "interactiveTools/common/DebugManagerSwitches.h"
#include "interactiveTools/common/SubjectDebugManager.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashCatchLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/FaultGuard.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/StaticLock.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// The log is standard error here (no configuration front): each case runs the catcher in
// a child and reads what it wrote.
siginfo_t infoOf(int signal, int code) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_code = code;
  return info;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character further on, so overlapping matches count too: aa is found
  // twice in aaa.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The re-raise: says which core limit it finds, then ends as the signal would (without a
// core of the test's own).
int reportLimitThenSend(int, int signal) {
  struct rlimit limit;
  getrlimit(RLIMIT_CORE, &limit);
  std::fprintf(stderr, "limit at the raise %lld\n", static_cast<long long>(limit.rlim_cur));
  // Leaves with 128 plus the signal number, the status the tests expect for a death by that
  // signal: 139 for SIGSEGV. _exit skips the exit handlers and buffers copied from the parent.
  _exit(128 + signal);
}

// Each row gives a signal, its code and the texts expected. The code decides the closing message:
// a SIGSEGV with a fault code gets error 0013, while the same signal sent by a process gets 0001
// with the signal's name.
TEST(CrashCatch, TheFatalSignalPathWritesItsFirstLineAndClosingMessageAndEndsByTheSignal) {
  const struct {
    int signal;
    int code;
    const char* first;
    const char* closing;
    int status;
  } rows[] = {
      {SIGSEGV, SEGV_MAPERR, "Crash caught, signal SIGSEGV (11) at ip (nil),\n\tfaulting address 0x1234, si_code 1.\n",
       "[Error: 0013] Brannok Vexa has terminated unexpectedly. Please save the log file '' and contact Zelkor support.",
       128 + SIGSEGV},
      // Sent by a process: the signal is named instead.
      {SIGSEGV, SI_USER, "Crash caught, signal SIGSEGV (11) at ip (nil),\n\tfaulting address 0x1234, si_code 0.\n",
       "[Error: 0001] Process received signal SIGSEGV (11).", 128 + SIGSEGV},
      {SIGABRT, SI_TKILL, "Crash caught, signal SIGABRT (6) at ip (nil),", "[Error: 0001] Process received signal SIGABRT (6).",
       128 + SIGABRT},
      {SIGTRAP, SI_USER, "Crash caught, signal UNKNOWN (5) at ip (nil),", "[Error: 0001] Process received signal UNKNOWN (5).",
       128 + SIGTRAP},
  };
  for (const auto& row : rows) {
    const testsupport::ChildEnd end = testsupport::runChild(
        [&] {
          siginfo_t info = infoOf(row.signal, row.code);
          info.si_addr = reinterpret_cast<void*>(0x1234);
          // There is no machine context to read from, which is why the first line shows the
          // instruction address as nil.
          CrashCatch::catchSignals(row.signal, &info, nullptr);
          // Reached only if catchSignals returns, so status 90 tells that case apart from an end
          // by the signal.
          _exit(90);
        },
        true);
    EXPECT_EQ(end.status, row.status) << end.errorText;
    // The bracket is part of the search text, so what is counted is the line with its log prefix,
    // and it must not be written twice.
    EXPECT_EQ(countOf(end.errorText, "] Crash caught"), 1u);
    EXPECT_NE(end.errorText.find(row.first), std::string::npos) << end.errorText;
    EXPECT_NE(end.errorText.find(row.closing), std::string::npos) << end.errorText;
    EXPECT_NE(end.errorText.find("\tPlease return the whole of this output to Zelkor Support.\n"), std::string::npos);
    // Sections in their order.
    const char* headings[] = {"\n--- CRASH REPORT ---\n",        "--- Start of translator info ---",
                              "--- Start of custom settings ---", "--- Machine information ---",
                              "--- Arguments ---",                "--- Environment ---",
                              "--- Thread Dump ---",              "--- RLIMITS ---",
                              "--- Target File Descriptors ---",  "--- Target stack backtrace ---",
                              "--- VMAs ---",                     "\tPlease return"};
    std::size_t at = 0;
    // Each search starts where the previous heading was found, so a heading that comes too early
    // counts as missing. One that is not found leaves the position alone, and the later ones are
    // still checked.
    for (const char* heading : headings) {
      const std::size_t found = end.errorText.find(heading, at);
      EXPECT_NE(found, std::string::npos) << heading;
      if (found != std::string::npos) at = found;
    }
  }
}

// A thread context the catcher finds as the calling thread's.
ThreadContext* callingContext() {
  // Made inside the child for the thread that will call the catcher. It is never freed, as the
  // child ends by _exit.
  ThreadContext* context = new ThreadContext();
  context->initialise();
  context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  CommonThreadManager::recordCallingThreadsContext(context);
  return context;
}

// Follows the core limit through the whole fatal path: it decides whether a core is attempted, and
// the replaced raising call prints what it has become by the end. Unlimited turns into 0 there
// unless native cores are allowed, in which case 4096 stays 4096.
TEST(CrashCatch, TheCoreFileIsAttemptedOnlyWithACoreLimitAndTheTranslatorsLimitIsLoweredUnlessNativeCoresAreAllowed) {
  const struct {
    rlim_t limit;
    bool nativeCores;
    bool memoryLockHeld;
    bool attempted;
    const char* atRaise;
  } rows[] = {
      {RLIM_INFINITY, false, false, true, "limit at the raise 0\n"},
      {0, false, false, false, "limit at the raise 0\n"},
      {4096, true, false, true, "limit at the raise 4096\n"},
      // The area list held by another thread: after its tries the catcher goes on without.
      {RLIM_INFINITY, false, true, true, "limit at the raise 0\n"},
  };
  for (const auto& row : rows) {
    const testsupport::ChildEnd end = testsupport::runChild(
        [&] {
          callingContext();
          subjectStarted = true;
          RangeMemoryManager::resetAreaList();
          if (row.memoryLockHeld) {
            ThreadContext* other = new ThreadContext();
            other->initialise();
            // Taken in the name of a second context and never released, so the catcher, running
            // under the first one, finds the lock held by someone else.
            acquireStaticLock(&memoryMapLock, other);
          }
          const struct rlimit limit = {row.limit, RLIM_INFINITY};
          // Changes the limit of the child alone; the test process keeps its own for the next row.
          setrlimit(RLIMIT_CORE, &limit);
          // The switch as a line of the configuration file sets it.
          ConfigHandler* debugSwitches = ConfigHandlerList::handlerOf(CONFIG_HANDLER_DEBUG_MANAGER);
          if (debugSwitches == nullptr ||
              debugSwitches->set("ALLOW_NATIVE_COREDUMPS", row.nativeCores ? "Y" : "N", CONFIG_SOURCE_FILE) !=
                  CONFIG_HANDLED)
            _exit(91);
          // Replaced just before the crash, so the last step reports the limit and ends the child
          // without a real signal.
          ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> send(UtilitiesLinks::tkillSystemCall,
                                                                     &reportLimitThenSend);
          siginfo_t info = infoOf(SIGSEGV, SEGV_MAPERR);
          CrashCatch::catchSignals(SIGSEGV, &info, nullptr);
          _exit(90);
        },
        true);
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(end.status, 128 + SIGSEGV) << end.errorText;
    // Compared in both directions: the heading must be there when an attempt is expected and
    // absent when it is not.
    EXPECT_EQ(end.errorText.find("--- Attempting to dump core ---") != std::string::npos, row.attempted);
    // No world and no pattern here: the attempt fails, and says so.
    EXPECT_EQ(end.errorText.find("(core dump failed!)\n") != std::string::npos, row.attempted) << end.errorText;
    EXPECT_EQ(end.errorText.find("(core dumped)"), std::string::npos);
    EXPECT_NE(end.errorText.find(row.atRaise), std::string::npos) << end.errorText;
  }
}

// Stands in for the limit reader and faults on purpose. The volatile access keeps the compiler
// from dropping the write, and the return is never reached.
int faultingLimitReader(int, struct rlimit*) {
  *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}

// The first signal is SIGABRT and the second a SIGSEGV from inside the report. Ending with 128 + 6
// = 134 and not 139 shows that the first one is kept.
TEST(CrashCatch, ASecondFailureDuringTheReportCutsItShortAndTheProcessEndsByTheFirst) {
  const testsupport::ChildEnd end = testsupport::runChild(
      [&] {
        CrashCatch catcher(0);
        // The handlers have to be installed, since the fault inside the report is a real one and
        // reaches the catcher only through them.
        catcher.installHandlers();
        ScopedLink<decltype(CrashCatchLinks::readLimit)> faulting(CrashCatchLinks::readLimit, &faultingLimitReader);
        siginfo_t info = infoOf(SIGABRT, SI_TKILL);
        CrashCatch::catchSignals(SIGABRT, &info, nullptr);
        _exit(90);
      },
      true);
  EXPECT_EQ(end.status, 128 + SIGABRT) << end.errorText;
  EXPECT_EQ(countOf(end.errorText, "] Crash caught"), 1u) << end.errorText;
  // The heading is written before the limits are read, so it is present although its section
  // fails.
  EXPECT_NE(end.errorText.find("--- RLIMITS ---\n"), std::string::npos);
  EXPECT_NE(end.errorText.find("\n\nSegfault during crash reporting"), std::string::npos) << end.errorText;
  // The rest of the report is skipped.
  EXPECT_EQ(end.errorText.find("--- VMAs ---"), std::string::npos);
  EXPECT_EQ(end.errorText.find("[Error:"), std::string::npos);
}

TEST(CrashCatch, AnInternalErrorsReportHoldsItsSectionsBetweenItsMarkers) {
  const testsupport::ChildEnd end = testsupport::runChild(
      [&] {
        // Called directly, without a signal; it must return, as the child then ends with 0.
        CrashCatch::writeCrashReport();
        _exit(0);
      },
      true);
  EXPECT_EQ(end.status, 0) << end.errorText;
  const std::string& text = end.errorText;
  const std::size_t start = text.find("\n--- CRASH REPORT ---\n");
  const std::size_t stop = text.find("--- END CRASH REPORT ---\n");
  ASSERT_NE(start, std::string::npos) << text;
  ASSERT_NE(stop, std::string::npos) << text;
  for (const char* heading : {"--- Brannok Vexa information ---", "--- Start of custom settings ---", "--- RLIMITS ---",
                              "--- Target stack backtrace ---", "--- VMAs ---"}) {
    const std::size_t at = text.find(heading);
    // A heading that is not found gives npos, the largest position, which fails at < stop, so no
    // separate check is needed.
    EXPECT_TRUE(at > start && at < stop) << heading;
  }
}

// Signal handlers belong to the whole process, so this runs in a child and leaves the test
// program's own alone. Each step has its own exit status from 80 to 84, which names the one that
// failed.
TEST(CrashCatch, HandlersInstalledAndRemovedLeaveTheFiveSignalsAtTheirDefault) {
  const testsupport::ChildEnd end = testsupport::runChild([&] {
    CrashCatch catcher(16);
    if (catcher.isInstalled()) _exit(80);
    catcher.installHandlers();
    if (!catcher.isInstalled()) _exit(81);
    struct sigaction action;
    sigaction(SIGBUS, nullptr, &action);
    // SA_SIGINFO hands the handler the siginfo_t record. SA_NODEFER leaves the signal unblocked
    // while its handler runs, so a second one of the same kind can still be delivered during a
    // report.
    if ((action.sa_flags & SA_SIGINFO) == 0 || (action.sa_flags & SA_NODEFER) == 0) _exit(82);
    catcher.removeHandlers();
    if (catcher.isInstalled()) _exit(83);
    // Checked one by one, because a signal left with the catcher's handler would still lead into
    // it after removal.
    for (int signal : {SIGABRT, SIGINT, SIGILL, SIGSEGV, SIGBUS}) {
      sigaction(signal, nullptr, &action);
      if (action.sa_handler != SIG_DFL) _exit(84);
    }
    CrashCatch::releaseBuffer();
  });
  EXPECT_EQ(end.status, 0);
}

TEST(CrashCatch, TheDebugManagerSetsTheCatcherUpAsItsFirstPart) {
  const testsupport::ChildEnd end = testsupport::runChild([&] {
    // Constructing the manager is the whole action: the reserve must exist afterwards, while the
    // handlers are not yet installed.
    SubjectDebugManager manager;
    if (manager.crashCatcher().isInstalled()) _exit(80);
    if (!CrashCatch::hasReserve()) _exit(81);
  });
  EXPECT_EQ(end.status, 0);
}

TEST(CrashCatch, ASafeReadOfAnUnmappedWordAnswersNotOk) {
  // Mapped without access rather than left unmapped, so the address cannot be reused by another
  // mapping while the read still faults.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // Starts as true, so the false expected below has to come from the call.
  bool ok = true;
  CrashCatch::readWordSafely(&ok, reinterpret_cast<std::uintptr_t>(page));
  EXPECT_FALSE(ok);
  std::uint32_t word = 0x11223344;
  // The flag is still false from the failed read, so this call has to set it to true as well as
  // return the word.
  EXPECT_EQ(CrashCatch::readWordSafely(&ok, reinterpret_cast<std::uintptr_t>(&word)), 0x11223344u);
  EXPECT_TRUE(ok);
  munmap(page, 4096);

  // While the reader's guard is armed, another thread's fault is not the reader's: that
  // thread waits at its fault until the page can be read, and then goes on.
  const testsupport::ChildEnd end = testsupport::runChild([&] {
    void* later = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<std::uint32_t*>(later) = 0x5eed;
    mprotect(later, 4096, PROT_NONE);
    // 0 before the other thread runs, 1 just before its read and 2 once the read has gone through.
    std::atomic<int> stage{0};
    std::uint32_t seen = 0;
    {
      // Armed on this thread before the other one starts, so the other's fault happens while a
      // guard is active that is not its own.
      FaultGuard guard;
      std::thread other([&] {
        stage = 1;
        seen = *static_cast<const volatile std::uint32_t*>(later);
        stage = 2;
      });
      while (stage.load() == 0) sched_yield();
      // Gives the other thread time to reach its read. Stage 2 after this would mean that the read
      // went through although the page allows no access.
      for (int i = 0; i < 2000; ++i) sched_yield();
      if (stage.load() != 1) _exit(80);
      // Making the page readable lets the waiting read be repeated with success. The join has to
      // come after it, as that thread could not finish before.
      mprotect(later, 4096, PROT_READ);
      other.join();
    }
    // Read after the join, so no lock is needed. The stored value shows that the read itself was
    // completed and not skipped.
    if (seen != 0x5eed) _exit(81);
  });
  EXPECT_EQ(end.status, 0);
}

}  // namespace
