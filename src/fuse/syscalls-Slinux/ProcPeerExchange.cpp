/*
 * Carries one /proc request to the translator of another process and vets the reply before the
 * caller sees it. ask refuses calls it cannot make, probes the process for its thread group, fills
 * the block and calls through the replaceable exchange pointer, which starts out at
 * exchangeThroughDaemon. That function sends a DaemonPacket and blocks until it has a reply or a
 * failure status. When no reply comes, the state letter left in the answer can be passed to
 * takeObservedState to update the process record.
 */
#include "fuse/syscalls-Slinux/ProcPeerExchange.h"

#include <cerrno>
#include <cstring>

#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

bool (*ProcPeerExchange::exchange)(ThreadContext*, std::int32_t, const ProcPassthroughBlock&, ProcRequestMessage*,
                                   ProcPeerAnswer*) = &ProcPeerExchange::exchangeThroughDaemon;

namespace {

// The kinds whose reply carries result bytes when it has no error.
bool carriesResultBytes(ProcRequestKind kind) {
  switch (kind) {
    case PROC_REQ_OPEN:
    case PROC_REQ_PREAD:
    case PROC_REQ_READLINK:
    case PROC_REQ_GETDENTS:
    case PROC_REQ_GETDENTS64:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ProcPeerExchange::exchangeThroughDaemon(ThreadContext* context, std::int32_t destination,
                                             const ProcPassthroughBlock& block, ProcRequestMessage* message,
                                             ProcPeerAnswer* answer) {
  if (context == nullptr || context->serverChannel == nullptr) return false;
  ProcPassthroughBlock sent = block;
  DaemonPacket packet(context, destination, &sent, 0);
  if (message != nullptr) packet.addPayload(message->serialise(), message->getSize());
  const int status = packet.blockingSendRecv(context, false);
  if (status == DaemonPacket::MALFORMED_REPLY) {
    // A reply that misstates its own length is believed in nothing.
    answer->answered = true;
    answer->result = EIO;
    answer->error = true;
    return true;
  }
  if (status != 0) {
    // No reply block is read on this path; the caller gets only the state the wait saw.
    answer->observedState = packet.peerState;
    return false;
  }
  ProcPassthroughBlock reply;
  std::memcpy(&reply, packet.replyBlock, sizeof reply);
  answer->answered = true;
  answer->result = reply.result;
  answer->error = reply.error != 0;
  // The packet is a local, so its payload is copied into the answer before it goes away.
  answer->payload.assign(packet.replyFurtherPayload, packet.replyFurtherPayload + packet.replyFurtherLength);
  return true;
}

bool ProcPeerExchange::ask(ThreadContext* context, ProcessInformation* process, ProcRequestKind kind,
                           ProcRequestMessage* message, std::uint64_t asked, ProcPeerAnswer* answer) {
  *answer = ProcPeerAnswer{};
  if (context == nullptr || context->isListenerThread != 0) return false;
  process->probeProcess(nullptr);
  // The thread group is the destination, while the block names the pid asked about.
  if (process->threadGroup <= 0) return false;
  ProcPassthroughBlock block{};
  block.kind = kind;
  block.pid = static_cast<std::uint32_t>(process->pid);
  if (!exchange(context, process->threadGroup, block, message, answer)) {
    answer->answered = false;
    return false;
  }
  // A reply is believed no further than it carries and than was asked.
  if (!answer->error && answer->result > 0 && carriesResultBytes(kind)) {
    const std::uint64_t result = static_cast<std::uint64_t>(answer->result);
    // With 40 payload bytes, a result of 64 becomes EIO; so does 64 with a full payload when only
    // 32 were asked for.
    if (result > answer->payload.size() || (asked != 0 && result > asked)) {
      answer->result = EIO;
      answer->error = true;
    }
  }
  return true;
}

// An unknown letter leaves the record's state as it was.
bool ProcPeerExchange::takeObservedState(ProcessInformation* process, char letter) {
  switch (letter) {
    case 'T':
      process->state = ProcessInformation::STOPPED;
      return true;
    case 'Z':
      process->state = ProcessInformation::ZOMBIE;
      return true;
    case 'D':
      process->state = ProcessInformation::DISK_SLEEP;
      return true;
    case 'X':
      process->state = ProcessInformation::DEAD;
      return true;
    default:
      return false;
  }
}
