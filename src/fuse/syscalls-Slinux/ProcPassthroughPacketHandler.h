#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "fuse/syscalls-Slinux/ProcRequestMessages.h"
#include "jxDaemon/client/PassthroughPacketHandler.h"

class ThreadContext;

// Serves the /proc requests other translators send about the processes this one runs,
// with the own-process provider, and answers each with one reply. Runs on the listener
// thread. A request is served only for a process this translator runs and only for that
// process's own /proc names ("/proc/<pid>" or "/proc/self" and what follows); the files the
// kernel guards from other users (the environment, auxiliary vector, mappings, descriptors,
// the cwd, root and exe links, syscall, mem) only to a requester the kernel would let trace
// the process. A malformed request gets EINVAL and one log record; sizes are bounded.
class ProcPassthroughPacketHandler : public PassthroughPacketHandler {
 public:
  // What a request is answered with.
  struct Reply {
    ProcPassthroughBlock block{};
    std::vector<unsigned char> payload;
  };
  // The requester as its datagram's credentials name it.
  struct Requester {
    pid_t pid;
    uid_t user;
    gid_t group;
  };

  // The largest reads and listings served, as the requesters ask for them.
  static constexpr std::size_t PREAD_BOUND = 16384;
  static constexpr std::size_t READLINK_BOUND = 4096;
  static constexpr std::size_t LISTING_BOUND = 1 << 20;
  static constexpr std::size_t PATH_BUFFER = 4096;

  void handlePacket(ThreadContext* context, ReceivedMessage* message) override;

  // The reply to the request datagram (header, block and message) of requester.
  static void serve(ThreadContext* context, const unsigned char* datagram, std::size_t size,
                    const Requester& requester, Reply* reply);
  // Whether requester may read the guarded files of this process, as the kernel's ptrace
  // access check decides: root, or a user and group equal to every one of this process's
  // ids, while the process is dumpable.
  static bool mayInspect(const Requester& requester);
};

PassthroughPacketHandler* makeProcPassthroughPacketHandler();
