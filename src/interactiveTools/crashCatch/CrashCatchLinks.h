#pragma once

#include <sys/resource.h>

#include <cstdint>

class BasicBlock;
struct ExceptionState;
class ThreadContext;

// What the crash reports ask of other parts: the target register dump of the translation
// control above, which its wiring fills in, and the readers the tests replace.
namespace CrashCatchLinks {

// A printf-shaped writer of the register dump.
typedef bool (*RegisterDumpSink)(const char* format, ...);

// The subject register words the register bank dump shows.
constexpr std::uint32_t ARB_REGISTERS = 231;

// The host registers and stack of a signal's saved state, into the sink. Until the
// translation control fills it in: nothing.
extern void (*writeTargetRegisterDump)(const ExceptionState* state, RegisterDumpSink sink);
// The translated block nearest at or below a target address; null when none.
extern const BasicBlock* (*nearestBlock)(std::uint64_t address, ThreadContext* context);
// getrlimit.
extern int (*readLimit)(int resource, struct rlimit* limit);
// readlink (a descriptor's link under /proc/self/fd).
extern long (*readLink)(const char* path, char* buffer, unsigned long size);

}  // namespace CrashCatchLinks
