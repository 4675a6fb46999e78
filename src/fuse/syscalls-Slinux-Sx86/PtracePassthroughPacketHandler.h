#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fuse/vocabulary/PtraceMessage.h"
#include "jxDaemon/client/PassthroughPacketHandler.h"

class ThreadContext;

// Serves the ptrace requests a tracer's translator sends to the threads of this process and
// the notices the traced threads of other translators send to their tracers here. Runs on
// the listener thread. A request is served only from the target's tracer; a notice only
// from a process that may send it (a trace-me from a child of the target's process or of
// one of its tracees, a stop from a tracee of the target, a restart from the target's
// tracer, parent or child). Anything else is answered with an error or dropped with one log
// record.
class PtracePassthroughPacketHandler : public PassthroughPacketHandler {
 public:
  // The sender as its datagram's credentials name it.
  struct Requester {
    pid_t pid;
    uid_t user;
    gid_t group;
  };

  void handlePacket(ThreadContext* context, ReceivedMessage* message) override;

  // Serves the request datagram (header and block) of requester: true with *reply to be
  // sent, false when nothing is answered. A target a request restarts stays stopped under
  // its mutex until handlePacket has sent the reply, and a new tracee's attach request
  // reaches the target's queue only then; a poke holds the target and its locks until the
  // tracer has written the word.
  static bool serve(ThreadContext* context, const unsigned char* datagram, std::size_t size,
                    const Requester& requester, PtraceMessage* reply);
  // What waits for the reply to have gone, run on the thread that served it: the held
  // target woken, a new tracee's attach queued, and a poke's wait for the tracer's write,
  // after which its locks are let go.
  static void afterReply();

  // The parent of process pid, as its host status shows it; -1 when it cannot be read.
  // Tests replace it.
  static pid_t (*parentOfProcess)(pid_t pid);
  static pid_t parentFromProc(pid_t pid);
  // A monotonic clock in milliseconds: a poke's wait for its completion looks at the
  // tracer once a second by it. Tests replace it.
  static std::uint64_t (*monotonicMillis)();
};

PassthroughPacketHandler* makePtracePassthroughPacketHandler();
