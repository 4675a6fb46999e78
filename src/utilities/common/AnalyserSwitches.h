#pragma once

// The analyser's switches. They are accepted and stored; nothing reads them (backtraces
// are always demangled).
extern bool TARGET_CODE_EVENT_COUNTERS;
extern bool DYNAMIC_EXEC_COUNT;
extern bool DEMANGLE_BACKTRACE_SW;
