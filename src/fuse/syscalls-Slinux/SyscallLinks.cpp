#include "fuse/syscalls-Slinux/SyscallLinks.h"

#include <cerrno>

// Until the program's wiring fills them in: no host road, nothing to tell the daemon and no
// call table.
namespace {

// A road the program's wiring has not filled in answers ENOSYS as the road would report an
// error: -1 with errno set, the errno itself, or the errno with the call's flag (its one
// int* argument) set.
template <typename Result, typename... Arguments>
Result noRoad(Arguments...) {
  errno = ENOSYS;
  return -1;
}
void raiseFlag(int* errorFlag) { *errorFlag = 1; }
template <typename Argument>
void raiseFlag(Argument) {}
template <typename... Arguments>
long noFlaggedRoad(Arguments... arguments) {
  (raiseFlag(arguments), ...);
  return ENOSYS;
}
template <typename... Arguments>
int noRoadByNumber(Arguments...) {
  return ENOSYS;
}
template <typename... Arguments>
void nothing(Arguments...) {}

SyscallHandler::Entry noRow(std::uint32_t) { return nullptr; }
bool nothingToAsk(ThreadContext*, std::int32_t) { return true; }

}  // namespace

namespace SyscallLinks {

int (*pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = &noRoadByNumber;
int (*kill)(std::int32_t, int) = &noRoad;
int (*tkill)(std::int32_t, int) = &noRoad;
int (*tgkill)(std::int32_t, std::int32_t, int) = &noRoad;
int (*mount)(const char*, const char*, const char*, unsigned long, const void*) = &noRoad;
int (*umount2)(const char*, int) = &noRoad;
long (*directHostCall)(long, long, long, long, long, long, long, int*) = &noFlaggedRoad;
long (*hostSocketcall)(ThreadContext*, int, unsigned long*, bool, int*) = &noFlaggedRoad;
int (*statMappedFile)(const char*, struct stat*) = &noRoad;
int (*syncFileRange)(int, unsigned int, std::int64_t, std::int64_t) = &noRoad;
void (*directoryEntryTaken)(ThreadContext*, int) = &nothing;
long (*vmsplice)(ThreadContext*, int, const struct iovec*, unsigned long, unsigned int, int*) = &noFlaggedRoad;
long (*waitForPipeRoom)(ThreadContext*, int, int*) = &noFlaggedRoad;
long (*hostFutex)(ThreadContext*, std::uint64_t, int, std::uint32_t, long, std::uint64_t, std::uint32_t,
                  int*) = &noFlaggedRoad;
void (*protectControlSocket)(ThreadContext*, int) = &nothing;
SyscallHandler::Entry (*rowOf)(std::uint32_t) = &noRow;
void (*ignoreClientOnCredentialChange)(ThreadContext*) = &nothing;
bool (*requestDisableAffinityMode)(ThreadContext*, std::int32_t) = &nothingToAsk;
int (*hostExecve)(const char*, char* const*, char* const*) = &noRoadByNumber;
void (*restartDaemonListener)(ThreadContext*) = &nothing;
const char* procDirectory = "/proc";
long (*readPidMax)() = &noRoad;

}  // namespace SyscallLinks
