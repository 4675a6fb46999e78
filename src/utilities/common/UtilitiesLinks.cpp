/*
 * Gives each replaceable call its starting function. The pointers are initialised with constant
 * addresses, so they are set before any dynamic initialiser runs. Some defaults make the real host
 * call; others stand in until a later part installs its own: the root prefix does nothing, the
 * decoder knows no instruction, and the lock functions report an internal error.
 */
#include "utilities/common/UtilitiesLinks.h"

#include <linux/futex.h>
#include <unistd.h>

#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tlinux/HostKernelCalls.h"

namespace {

// readlink does not terminate what it writes, so callers must use the returned length.
long hostReadlink(const char* path, char* buffer, std::size_t size) { return readlink(path, buffer, size); }
void emptyWorldRoot(char*, std::size_t, std::size_t) {}

// Turns the -1 and errno convention into the link's plain error number, for example EAGAIN when
// the word no longer holds value. The context is ignored.
int hostFutexWait(BaseThreadContext*, std::uint32_t* word, std::uint32_t value, const struct timespec* timeout) {
  return hostFutexCall(word, FUTEX_WAIT, value, timeout) == -1 ? errno : 0;
}

std::uint32_t noContextOwner(const BaseThreadContext*) {
  reportInternalError("A static lock was used with a thread context before the thread contexts were there");
  return 0;
}
void noContextHolding(BaseThreadContext*) {
  reportInternalError("A static lock was used with a thread context before the thread contexts were there");
}

bool noAccessDecoder(const ucontext_t*, std::uint64_t*, std::uint64_t*, std::int64_t*) { return false; }

}  // namespace

namespace UtilitiesLinks {

int (*tkillSystemCall)(int, int) = &hostThreadKill;
long (*descriptorLinkReader)(const char*, char*, std::size_t) = &hostReadlink;
void (*prefixWorldRoot)(char*, std::size_t, std::size_t) = &emptyWorldRoot;
int (*interruptibleFutexWait)(BaseThreadContext*, std::uint32_t*, std::uint32_t,
                              const struct timespec*) = &hostFutexWait;
std::uint32_t (*lockOwnerId)(const BaseThreadContext*) = &noContextOwner;
void (*enterLockHolding)(BaseThreadContext*) = &noContextHolding;
void (*leaveLockHolding)(BaseThreadContext*) = &noContextHolding;
bool (*decodeFaultingAccess)(const ucontext_t*, std::uint64_t*, std::uint64_t*, std::int64_t*) = &noAccessDecoder;
HostSystemCallResult (*targetSystemCall)(std::uint64_t, const std::uint64_t*) = &hostSc;

}  // namespace UtilitiesLinks
