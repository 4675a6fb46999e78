#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

class ThreadContext;
class PassthroughPacketHandler;

// What the daemon link asks of the parts of the translator above it (start-up, process
// emulation, memory-consistency control, the shared-cache repository), and the two host
// calls tests stand in for. Every entry has a default that answers as a process without
// those parts would; start-up points the entries at their owners. Tests change entries
// inside a ScopedDaemonClientLinks.
struct DaemonClientLinkTable {
  // The client socket handed over by a translator image that re-executed itself ("-f"),
  // taken once: returns it and forgets it. Default: -1 (none).
  int (*takeHandedOverSocket)();
  // True when the translator was started securely. Default: false.
  bool (*isSecureStart)();
  // How long a requester waits for a reply, in milliseconds (FU_PROC_MS_TIMEOUT).
  // Default: its compiled-in 100.
  std::int32_t (*replyTimeoutMs)();
  // The shared-cache method (SBC_CACHE_METHOD; 3 is the daemon's block cache). Default:
  // its compiled-in 0.
  std::int32_t (*sbcCacheMethod)();
  // Clears the shared-cache repository's two run-time flags (loading and building
  // allowed). Default: nothing.
  void (*disallowSharedCaches)();
  // Memory-consistency control's notices from the daemon's CPU-load monitor. Default:
  // nothing.
  void (*notifyOfHighLoadAlert)();
  void (*notifyOfDisableAffinityModeRequest)();
  // Records the listener thread's id and context where the process-emulation object
  // keeps them (0 and null when the listener is gone). Default: nothing.
  void (*recordListener)(std::uint32_t threadId, ThreadContext* context);
  // The packet handlers for other translator processes' /proc and ptrace requests; null
  // while there is none. Default: none.
  PassthroughPacketHandler* (*makeProcPacketHandler)();
  PassthroughPacketHandler* (*makePtracePacketHandler)();
  // The host calls: sendmsg and ppoll.
  ssize_t (*sendmsgCall)(int socket, const msghdr* message, int flags);
  int (*ppollCall)(pollfd* descriptors, nfds_t count, const timespec* timeout, const sigset_t* mask);
  // The monotonic clock in milliseconds: how long the listener has kept a message sent in
  // pieces. Default: the host's.
  std::int64_t (*monotonicMs)();
};

extern DaemonClientLinkTable daemonClientLinks;

// Restores the table as it was when it leaves its scope.
class ScopedDaemonClientLinks {
 public:
  ScopedDaemonClientLinks() : saved(daemonClientLinks) {}
  ~ScopedDaemonClientLinks() { daemonClientLinks = saved; }
  ScopedDaemonClientLinks(const ScopedDaemonClientLinks&) = delete;
  ScopedDaemonClientLinks& operator=(const ScopedDaemonClientLinks&) = delete;

 private:
  DaemonClientLinkTable saved;
};
