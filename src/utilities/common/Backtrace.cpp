/*
 * Walks the calling thread's stack and prints a line per frame, in two stages that each set their
 * own return point for a fault. The later the fault, the more is known: during the walk, whatever
 * addresses were already stored; during the naming, the full list of them.
 */
#include "utilities/common/Backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "utilities/common/FaultGuard.h"

namespace {
constexpr int maximumFrames = 32;

const char* lastComponent(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}
}  // namespace

void printBacktrace(int /*unused*/, BacktraceSink sink) {
  // Static, as these must keep their values across the jump back to sigsetjmp, which may lose
  // changed automatic variables.
  static void* frames[maximumFrames];
  static volatile int frameCount;
  static char** volatile symbols;
  std::memset(frames, 0, sizeof frames);
  frameCount = 0;
  symbols = nullptr;
  FaultGuard guard;

  if (sigsetjmp(FaultGuard::returnPoint(), 1) != 0) {
    sink("[ Warning, received fault during backtrace ]\n");
    // frameCount is still 0 here, so the cleared array itself shows which entries were filled.
    for (void* frame : frames)
      if (frame != nullptr) sink(" (%p)\n", frame);
    return;
  }
  frameCount = backtrace(frames, maximumFrames);

  if (sigsetjmp(FaultGuard::returnPoint(), 1) != 0) {
    for (int i = 0; i < frameCount; ++i) sink(" (%p)\n", frames[i]);
    std::free(symbols);
    return;
  }
  symbols = backtrace_symbols(frames, frameCount);
  for (int i = 0; i < frameCount; ++i) {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    const bool found = dladdr(frames[i], &info) != 0;
    if (found && info.dli_sname != nullptr) {
      int status = 0;
      // Gives null for a name that is not a mangled C++ one; the plain symbol is then printed, and
      // free accepts the null.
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
  std::free(symbols);
}
