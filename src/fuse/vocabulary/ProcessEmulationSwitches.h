#pragma once

#include <cstdint>

#include "utilities/config/ConfigHandler.h"

// The switches of the process emulation.
extern bool FU_OPT_CRASH_CATCH;      // install the crash catcher
extern std::uint32_t FU_OPT_STRACE;  // system-call trace level (set by FU_OPT_STRACE_CUSTOM)
extern char* FU_OPT_STRACE_CUSTOM;   // never written: its functor sets FU_OPT_STRACE
extern bool FU_OPT_STRACE_COLOUR;
extern bool FU_OPT_STRACE_PID;
extern bool FU_OPT_STRACE_NEWLINE;
extern char* SUBJECT_WORLD_ROOT;        // the subject's world root
// The kernel release the subject is shown and whose calls it is served; empty: the host's
// release (KernelRelease.h).
extern char* SUBJECT_KERNEL_RELEASE;
constexpr int STRACE_CALL_COUNT = 333;  // i386 system-call numbers covered by FU_DUMP_STRACE_FOR
extern std::uint64_t FU_DUMP_STRACE_FOR[STRACE_CALL_COUNT / 64 + 1];
extern char* FU_INTERPRETER_FSROOT;       // interpreter root when the world root is empty
extern char* FU_LD_LIBRARY_PATH;          // null when unset
extern char* FU_LD_PRELOAD_OVERRIDE;      // null when unset
extern std::uint32_t FU_PROC_MS_TIMEOUT;  // milliseconds the daemon link waits for a reply
extern char* BRANNOK_VEXA_LOCATION;
extern bool NO_SECURE_PATHS;
extern bool MERGE_PASSWD_FILES;
extern bool HAVE_SEPARATE_PASSWORDS;
extern bool HAVE_SEPARATE_RESOLV_CONF_FILES;

// FU_OPT_STRACE_CUSTOM: a list of name=level pairs; every pair whose name occurs in the
// subject program's path sets FU_OPT_STRACE to its level (base 0), later pairs winning.
class StraceCustomConfigFunctor : public ConfigHandler::StringConfigDelimFunctor {
 public:
  void handlePair(const char* name, const char* value) override;
};

// Sets SUBJECT_WORLD_ROOT as the configuration would (a copy of the text).
void setSubjectWorldRootSwitch(const char* value);

// The process emulation's switch table (ends with the null record).
extern ConfigSwitchRecord processEmulationSwitches[];
