/*
 * Gives the hooks of the crash reports working start values, so that a report can call them
 * without a null test: the register dump writes nothing, while the others forward to the block
 * map, getrlimit and readlink.
 */
#include "interactiveTools/crashCatch/CrashCatchLinks.h"

#include <unistd.h>

#include "translationDataManager/blockManagement/BlockMap.h"

namespace {

void noRegisterDump(const ExceptionState*, CrashCatchLinks::RegisterDumpSink) {}
const BasicBlock* blockMapNearest(std::uint64_t address, ThreadContext* context) {
  return findNearestBlockAtOrBelow(static_cast<std::uintptr_t>(address), context);
}

}  // namespace

namespace CrashCatchLinks {

void (*writeTargetRegisterDump)(const ExceptionState*, RegisterDumpSink) = &noRegisterDump;
const BasicBlock* (*nearestBlock)(std::uint64_t, ThreadContext*) = &blockMapNearest;
// The cast is there because glibc's C++ declaration of getrlimit takes an enumeration, not an int.
int (*readLimit)(int, struct rlimit*) = [](int resource, struct rlimit* limit) {
  return getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
};
long (*readLink)(const char*, char*, unsigned long) = [](const char* path, char* buffer, unsigned long size) {
  return static_cast<long>(readlink(path, buffer, size));
};

}  // namespace CrashCatchLinks
