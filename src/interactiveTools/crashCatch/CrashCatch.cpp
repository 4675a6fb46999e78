/*
 * Writes crash and status reports to the log and, for a caught signal, tries a subject core file
 * before the signal ends the process. Signals arrive through trapSignal in catchSignals, while
 * writeCrashReport and writeStatusReport are called directly. All three hold crashLock for the
 * whole report, so reports never mix. The thread id kept beside the lock lets the two crash paths
 * notice a failure within a report and end the process, instead of waiting for a lock their own
 * thread holds.
 */
#include "interactiveTools/crashCatch/CrashCatch.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"
#include "errorManager/jx/common/UserMessages.h"
#include "fuse/common/Fuse.h"
#include "interactiveTools/common/DebugManagerSwitches.h"
#include "interactiveTools/crashCatch/SubjectCoreDumper.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/Tlinux/WriteAll.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/CrashReportingThread.h"
#include "utilities/common/StaticLock.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

bool subjectStarted = false;
bool CrashCatch::output = true;
int CrashCatch::firstSignal = 0;

namespace {

// Held for the whole of every report, without a context (the word holds 1); the holder's
// thread id is kept beside it, so that a second failure of the holder is told apart.
quenlarkStaticLock_t crashLock = 0;
bool staticReportWritten = false;
char* reserve = nullptr;

constexpr int STOP_YIELDS = 10000;
constexpr int MEMORY_LOCK_TRIES = 50;
constexpr char SUPPORT[] = "Zelkor Support";
constexpr int CAUGHT_SIGNALS[] = {SIGABRT, SIGINT, SIGILL, SIGSEGV, SIGBUS};

void takeCrashLock() {
  acquireStaticLockNoContext(&crashLock);
  // Set only once the lock is held, and cleared before it is released. Cleared after the release,
  // it could wipe out the id of the next holder.
  crashReportingThread = getThreadId();
}

void releaseCrashLock() {
  crashReportingThread = 0;
  releaseStaticLockNoContext(&crashLock);
}

void writeToStandardError(const char* text) { writeAll(2, text, std::strlen(text)); }

struct StopContext {
  int self;
  int signal;
};

bool stopThread(ThreadContext* context, void* data) {
  const StopContext* stop = static_cast<const StopContext*>(data);
  const int thread = static_cast<int>(context->threadId);
  // The reporting thread leaves itself out, as its own signal would look like a second failure.
  // The others enter catchSignals through the same handler and wait there for crashLock, which is
  // what stops them.
  if (thread == stop->self || context->threadId == DESTROYED_THREAD_ID) return true;
  if (hostThreadKill(thread, stop->signal) != 0)
    writeFormattedToLog("Unable to send signal(%d) to thread(%d)\n", errno, thread);
  return true;
}

// The core-file attempt of a fatal signal: with the process allowed to dump and a core
// limit above 0, the subject's core, with the memory-manager lock when it can be had.
void attemptCoreFile(ThreadContext* context, siginfo_t* info) {
  struct rlimit limit;
  if (!isSuidDumpable() || getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur == 0) return;
  // An unlimited core size is passed to the dumper as 0; a real limit of 0 has already returned
  // above.
  const std::uint64_t size = limit.rlim_cur == RLIM_INFINITY ? 0 : limit.rlim_cur;
  bool locked = false;
  // Gives up after 50 tries, since the holder may be a thread that was just stopped and will not
  // release the lock. The dump then goes ahead without it.
  for (int i = 0; i < MEMORY_LOCK_TRIES && !locked; ++i) {
    locked = tryAcquireStaticLock(&memoryMapLock, context);
    if (!locked) sched_yield();
  }
  const bool flag = CrashCatch::output;
  if (flag) writeFormattedToLog("--- Attempting to dump core ---\n");
  bool dumped = false;
  {
    // The inner block destroys the dumper before the memory lock is released.
    SubjectCoreDumper dumper;
    if (dumper.prepare(context, info, size)) {
      char buffer[8 + 4096];
      int signal = info != nullptr ? info->si_signo : 0;
      // Only instance kind 1 may be cast to Fuse. Any other kind yields no file name, and the
      // attempt ends as failed.
      Fuse* fuse = theFuse != nullptr && theFuse->instanceKind == 1 ? static_cast<Fuse*>(theFuse) : nullptr;
      const char* name = fuse != nullptr ? fuse->getCoreFileName(buffer, context, &signal) : nullptr;
      if (name != nullptr) {
        if (flag) writeFormattedToLog("    Trying '%s'\n", name);
        dumped = dumper.writeToFile(name);
        if (dumped) {
          if (flag) writeFormattedToLog("    (Success writing to '%s')\n", name);
          char absolute[4096];
          if (realpath(name, absolute) != nullptr) {
            if (flag) writeFormattedToLog("    (Absolute path to core is '%s')\n", absolute);
          } else if (flag) {
            writeFormattedToLog("    (Unable to find absolute path to core, error %d '%s')\n", errno, strerror(errno));
          }
        } else if (flag) {
          writeFormattedToLog("    (Failure writing to '%s')\n", name);
        }
      }
    }
  }
  if (locked) releaseStaticLock(&memoryMapLock, context);
  if (dumped) {
    writeToStandardError("(core dumped)\n");
    if (flag) writeFormattedToLog("--- Core dump succeeded ---\n\n");
  } else {
    writeToStandardError("(core dump failed!)\n");
    if (flag) writeFormattedToLog("--- Core dump failed ---\n\n");
  }
}

}  // namespace

CrashCatch::CrashCatch(std::size_t reserveSize) : installed(false) {
  initialiseStaticLock(&crashLock);
  // The reserve is shared by the process and allocated once. A failed allocation does not throw
  // but leaves it null, which hasReserve reports.
  if (reserveSize >= 1 && reserve == nullptr) reserve = new (std::nothrow) char[reserveSize];
}

void CrashCatch::releaseBuffer() {
  delete[] reserve;
  reserve = nullptr;
}

bool CrashCatch::hasReserve() { return reserve != nullptr; }

void CrashCatch::installHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &CrashCatch::trapSignal;
  // SA_NODEFER keeps the signal deliverable while its handler runs. A fault inside the report thus
  // enters the handler again and reaches endSecondFailure.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : CAUGHT_SIGNALS) sigaction(signal, &action, nullptr);
  installed = true;
}

void CrashCatch::removeHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : CAUGHT_SIGNALS) sigaction(signal, &action, nullptr);
  installed = false;
}

void CrashCatch::trapSignal(int signal, siginfo_t* info, void* context) {
  catchSignals(signal, info, static_cast<ExceptionState*>(context));
}

void CrashCatch::trapBadAccess(int, siginfo_t*, void*) { reportInternalError("\n\nSegfault during crash reporting"); }

const char* CrashCatch::signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGSEGV:
      return "SIGSEGV";
    default:
      return "UNKNOWN";
  }
}

// Needs no lock: the id can equal the caller's only if the caller stored it, and 0 means that no
// report is running.
bool CrashCatch::reportingThread() { return crashReportingThread != 0 && crashReportingThread == getThreadId(); }

void CrashCatch::endSecondFailure() {
  // The report stops here; the process ends as its first failure would have ended it.
  writeFormattedToLog("\n\nSegfault during crash reporting\n");
  if (!ALLOW_NATIVE_COREDUMPS) {
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  if (firstSignal != 0) raiseWithDefaultAction(firstSignal);
  // Reached when there was no signal or raising it did not end the process. The status follows the
  // shell's convention, so signal 11 gives 139; without a signal it is 1.
  _exit(firstSignal != 0 ? 128 + firstSignal : 1);
}

void CrashCatch::catchSignals(int hostSignal, siginfo_t* info, ExceptionState* state) {
  // Must come before takeCrashLock, where a thread that already holds the lock would wait for
  // itself.
  if (reportingThread()) endSecondFailure();
  // Without a fuse only the low 24 bits of the signal word are kept.
  const int signal = static_cast<int>(theFuse != nullptr ? theFuse->maskSubjectWord(static_cast<std::uint32_t>(hostSignal))
                                                         : static_cast<std::uint32_t>(hostSignal) & 0xffffff);
  takeCrashLock();
  firstSignal = signal;
  const int self = getThreadId();
  if (subjectStarted && theThreadManager != nullptr) {
    StopContext stop = {self, signal};
    theThreadManager->forEachThread(&stopThread, &stop);
    // Leaves the other threads time to reach the lock. Nothing confirms that they have, so a slow
    // one may still be running during the report.
    for (int i = 0; i < STOP_YIELDS; ++i) sched_yield();
  }

  const std::uint64_t ip = state != nullptr ? state->getNip() : 0;
  const void* faultAddress = info != nullptr ? info->si_addr : nullptr;
  const int code = info != nullptr ? info->si_code : 0;
  // The first write also tests the log: if it fails, the sections below that depend on output are
  // left out.
  output = writeFormattedToLog("[%d] Crash caught, signal %s (%d) at ip %p,\n\tfaulting address %p, si_code %d.\n", self,
                               signalName(signal), signal, reinterpret_cast<void*>(ip), faultAddress, code);
  if (output) {
    writeCrashHeader();
    writeProductInfo();
    writeTranslatorInfo();
  }
  writeCustomSettings();
  struct utsname name;
  if (uname(&name) == 0 && output) writeMachineInformation(name);
  writeArgumentsAndEnvironment();
  // A null context means that the sections about a subject thread, and the core file, are skipped.
  ThreadContext* context = writeThreadDump();
  if (context != nullptr) {
    attemptCoreFile(context, info);
    writeResourceLimits();
    writeLastSyscalls(context);
    writeLastErrors(context);
  } else {
    writeResourceLimits();
  }
  writeTargetFileDescriptors();
  if (state != nullptr && output) writeTargetRegisters(state);
  if (output) writeTargetBacktrace();
  writeTargetMappings();
  if (ip != 0 && output) writeTargetCodeListing(ip);
  if (context != nullptr && output) {
    writeRegisterBankDump(context);
    writeSubjectFrameStack(context, state);
    if (state != nullptr) writeSubjectCodeDump(context, state);
    writeSubjectMemoryMaps();
  }
  if (output) {
    writeFormattedToLog("---\n\tPlease return the whole of this output to %s.\n", SUPPORT);
    // A positive si_code marks a signal raised by the kernel, such as a real memory fault; 0 or
    // below means that a process sent it.
    if (code > 0) {
      reportUserWarning(UserMessages::e0013TerminatedUnexpectedly, BuildInfo::productName, logFileHandler.fileName);
    } else {
      reportUserWarning(UserMessages::e0001ReceivedSignal, signalName(signal), signal);
    }
  }
  // Has to follow attemptCoreFile and writeResourceLimits: the first gives up at a core limit of
  // 0, and the second should show the limits the process ran with.
  if (!ALLOW_NATIVE_COREDUMPS) {
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0)
      writeFormattedToLog("Unable to forcefully prevent translator core dumping - %d\n", errno);
  }
  // The crash lock stays taken while the signal ends the process, so that no stopped
  // thread starts a report of its own meanwhile; it is given back only when the process
  // lives on.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Both steps are needed before the signal is raised again: the default action in place of this
  // handler, and the signal unblocked so that it does not stay pending.
  if (sigaction(signal, &action, nullptr) != 0 || hostSignalMask(SIG_UNBLOCK, &only, nullptr) != 0) {
    writeFormattedToLog("Unable to prepare for signal re-delivery (%d), exiting\n", errno);
    _exit(255);
  }
  if (raiseWithDefaultAction(signal) != 0) {
    writeFormattedToLog("Unable to resend signal(%d), exiting\n", errno);
    _exit(255);
  }
  releaseCrashLock();
}

void CrashCatch::writeCrashReport() {
  if (reportingThread()) endSecondFailure();
  takeCrashLock();
  // No signal started this report, so a failure inside it ends the process with status 1.
  firstSignal = 0;
  writeCrashHeader();
  writeProductInfo();
  writeTranslatorInfo();
  writeCustomSettings();
  struct utsname name;
  if (uname(&name) == 0) writeMachineInformation(name);
  writeArgumentsAndEnvironment();
  // Before the subject has started there are no subject threads or memory to describe, and the
  // other branch writes only the host's side.
  if (subjectStarted) {
    ThreadContext* context = writeThreadDump();
    writeResourceLimits();
    if (context != nullptr) {
      writeLastSyscalls(context);
      writeLastErrors(context);
    }
    writeTargetFileDescriptors();
    writeTargetBacktrace();
    writeTargetMappings();
    if (context != nullptr) {
      writeRegisterBankDump(context);
      writeSubjectFrameStack(context, nullptr);
    }
    writeSubjectMemoryMaps();
  } else {
    writeResourceLimits();
    writeTargetFileDescriptors();
    writeTargetBacktrace();
    writeTargetMappings();
  }
  writeFormattedToLog("--- END CRASH REPORT ---\n");
  releaseCrashLock();
}

void CrashCatch::writeStatusReport(ThreadContext* context) {
  takeCrashLock();
  // Tested and set under crashLock, so the part that does not change is written once per process,
  // with the first status report.
  if (!staticReportWritten) {
    staticReportWritten = true;
    writeFormattedToLog("\n--- STATIC REPORT ---\n");
    writeProductInfo();
    writeTranslatorInfo();
    struct utsname name;
    if (uname(&name) == 0) writeMachineInformation(name);
    writeArgumentsAndEnvironment();
    writeResourceLimits();
    writeFormattedToLog("\n--- END STATIC REPORT ---\n");
  }
  writeFormattedToLog("\n--- STATUS REPORT ---\n");
  // The dump of all threads is made only when the caller names no thread; the context it returns
  // then serves the sections below.
  if (subjectStarted && context == nullptr) context = writeThreadDump();
  writeTargetFileDescriptors();
  writeTargetMappings();
  if (context != nullptr) {
    writeLastSyscalls(context);
    writeLastErrors(context);
    writeRegisterBankDump(context);
  }
  if (subjectStarted) writeSubjectMemoryMaps();
  writeFormattedToLog("--- END STATUS REPORT ---\n");
  releaseCrashLock();
}
