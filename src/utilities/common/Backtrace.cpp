#include "utilities/common/Backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int maximumFrames = 32;

// The thread that walks its stack and where a fault during the walk returns to.
struct BacktraceGuard {
  volatile long threadId;
  sigjmp_buf returnPoint;
};
BacktraceGuard guard;

long currentThreadId() { return syscall(SYS_gettid); }

void faultDuringBacktrace(int) {
  if (currentThreadId() == guard.threadId) siglongjmp(guard.returnPoint, 1);
  sched_yield();
}

const char* lastComponent(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

class FaultActions {
 public:
  FaultActions() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &faultDuringBacktrace;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGSEGV, &action, &oldSegv);
    sigaction(SIGBUS, &action, &oldBus);
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  }
  void restore() {
    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
  }

 private:
  struct sigaction oldSegv;
  struct sigaction oldBus;
};
}  // namespace

void printBacktrace(int /*unused*/, BacktraceSink sink) {
  static void* frames[maximumFrames];
  static volatile int frameCount;
  static char** volatile symbols;
  std::memset(frames, 0, sizeof frames);
  frameCount = 0;
  symbols = nullptr;
  guard.threadId = currentThreadId();
  FaultActions actions;

  if (sigsetjmp(guard.returnPoint, 1) != 0) {
    sink("[ Warning, received fault during backtrace ]\n");
    for (void* frame : frames)
      if (frame != nullptr) sink(" (%p)\n", frame);
    actions.restore();
    guard.threadId = 0;
    return;
  }
  frameCount = backtrace(frames, maximumFrames);

  if (sigsetjmp(guard.returnPoint, 1) != 0) {
    for (int i = 0; i < frameCount; ++i) sink(" (%p)\n", frames[i]);
    actions.restore();
    std::free(symbols);
    guard.threadId = 0;
    return;
  }
  symbols = backtrace_symbols(frames, frameCount);
  for (int i = 0; i < frameCount; ++i) {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    const bool found = dladdr(frames[i], &info) != 0;
    if (found && info.dli_sname != nullptr) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      sink("[ %d (%s) - %p (%s) ]\n", i, lastComponent(info.dli_fname), info.dli_saddr,
           demangled != nullptr ? demangled : info.dli_sname);
      std::free(demangled);
    } else {
      // No symbol known for the frame: its own address and what the symbol table says.
      sink("[ %d (%s) - %p (%s) ]\n", i, found ? lastComponent(info.dli_fname) : "?", frames[i],
           symbols != nullptr ? symbols[i] : "?");
    }
  }
  actions.restore();
  std::free(symbols);
  guard.threadId = 0;
}
