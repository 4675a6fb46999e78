#pragma once

#include <cstdint>
#include <vector>

#include "fuse/syscalls-Slinux/ProcRequestMessages.h"

class ProcessInformation;
class ThreadContext;

// One /proc request to the translator of another translated process and what came back.
// The calling thread alone waits for the answer; nothing here is sent from the listener
// thread, the only reader of the replies.
struct ProcPeerAnswer {
  bool answered = false;
  // Without an answer: the state letter the wait saw of the peer ('T', 'Z', 'D', 'X'), or
  // 0 when nothing was sent or the wait was interrupted.
  char observedState = 0;
  std::int32_t result = 0;
  bool error = false;
  std::vector<unsigned char> payload;
};

class ProcPeerExchange {
 public:
  // Sends block and the serialised message (none for null) to the translator process
  // destination and waits for its reply: true with the reply in answer, false with the
  // observed state. Tests replace it.
  static bool (*exchange)(ThreadContext* context, std::int32_t destination, const ProcPassthroughBlock& block,
                          ProcRequestMessage* message, ProcPeerAnswer* answer);
  static bool exchangeThroughDaemon(ThreadContext* context, std::int32_t destination,
                                    const ProcPassthroughBlock& block, ProcRequestMessage* message,
                                    ProcPeerAnswer* answer);

  // Asks the translator of process (probed first) a request of kind for the process's
  // pid. asked bounds the result of the kinds whose reply carries result bytes (0 for no
  // bound beyond what the reply carries): a larger result is answered as the error EIO.
  // False without an answer; always false on the listener thread or without a context.
  static bool ask(ThreadContext* context, ProcessInformation* process, ProcRequestKind kind,
                  ProcRequestMessage* message, std::uint64_t asked, ProcPeerAnswer* answer);

  // The state a record takes from a letter a wait observed; false for none of 'T', 'Z',
  // 'D' and 'X'.
  static bool takeObservedState(ProcessInformation* process, char letter);
};
