/*
 * Gives each entry of the link table a default that works in a process without the translator's
 * upper parts, so that a caller can use an entry without testing the pointer first.
 */
#include "jxDaemon/client/DaemonClientLinks.h"

namespace {

int noHandedOverSocket() { return -1; }
bool notSecure() { return false; }
std::int32_t compiledInReplyTimeout() { return 100; }
std::int32_t compiledInCacheMethod() { return 0; }
void nothing() {}
void recordNowhere(std::uint32_t, ThreadContext*) {}
PassthroughPacketHandler* noHandler() { return nullptr; }
ssize_t hostSendmsg(int socket, const msghdr* message, int flags) { return sendmsg(socket, message, flags); }
int hostPpoll(pollfd* descriptors, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  return ppoll(descriptors, count, timeout, mask);
}
std::int64_t hostMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// The values go in by position, so their order must follow the fields of DaemonClientLinkTable;
// two entries of the same type, such as the two packet handlers, could be swapped without a
// compile error.
DaemonClientLinkTable daemonClientLinks = {
    &noHandedOverSocket,
    &notSecure,
    &compiledInReplyTimeout,
    &compiledInCacheMethod,
    &nothing,
    &nothing,
    &nothing,
    &recordNowhere,
    &noHandler,
    &noHandler,
    &hostSendmsg,
    &hostPpoll,
    &hostMonotonicMs,
};
