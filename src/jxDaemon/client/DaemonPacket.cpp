/*
 * Builds a request to another translator process, or the reply to one, and sends it over the
 * channel of the sending context. A constructor fills the header and attaches the block,
 * addPayload adds pieces and counts their bytes, and the length word is written from that count
 * just before sending. A blocking request also registers a holder with JxdRequestManager and waits
 * on it; the destructor gives the holder back, and the reply with it.
 */
#include "jxDaemon/client/DaemonPacket.h"

#include <unistd.h>

#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/client/JxdRequestManager.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "jxDaemon/client/ReceivedMessage.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/HostProcessStat.h"
#include "utilities/common/StaticLock.h"

int (*DaemonPacket::readPeerState)(pid_t, char*) = &DaemonPacket::readPeerStateFromProc;

namespace {

ChannelStamp stampOf(ThreadContext* context) {
  return context != nullptr && context->serverChannel != nullptr ? context->serverChannel->stamp
                                                                 : ChannelStamp{0, 0};
}

}  // namespace

DaemonPacket::DaemonPacket(ThreadContext* context, int destinationPid, void* block, int handlerId)
    : message(&header), block(block) {
  header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, getpid(), stampOf(context), 0);
  header.putU32(DESTINATION_WORD, static_cast<std::uint32_t>(destinationPid));
  header.putU32(HANDLER_WORD, static_cast<std::uint32_t>(handlerId));
  message.addPayload(block, BLOCK_BYTES);
}

DaemonPacket::DaemonPacket(ThreadContext* context, std::uint64_t requestId, void* block, int requesterPid,
                           int handlerId)
    : message(&header), block(block) {
  // The requester's own ID goes back unchanged, because findRequest on its side uses it to reach
  // the holder that waits.
  header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_A, getpid(), stampOf(context), requestId);
  header.putU32(DESTINATION_WORD, static_cast<std::uint32_t>(requesterPid));
  header.putU32(HANDLER_WORD, static_cast<std::uint32_t>(handlerId));
  message.addPayload(block, BLOCK_BYTES);
}

DaemonPacket::~DaemonPacket() {
  if (holder != nullptr) JxdRequestManager::releaseAndDelete(holder);
  message.releaseControlBuffer();
}

void DaemonPacket::addPayload(const void* data, int length) {
  // Without this test a negative length would turn into a huge unsigned one in the cast below.
  if (length <= 0) return;
  message.addPayload(data, static_cast<std::uint32_t>(length));
  furtherLength += static_cast<std::uint64_t>(length);
}

void DaemonPacket::send(ThreadContext* context) {
  const SendStatus status = context->serverChannel->sendPacketToPeer(&message, true, interruptible, context);
  if (status == SEND_NOT_SENT) reportInternalError("Failed to send message. Status %d.", static_cast<int>(status));
}

void DaemonPacket::nonBlockingSend(ThreadContext* context) {
  // No holder is ever given ID 0, so no reply can be matched to this request.
  header.requestID = 0;
  header.putU32(LENGTH_WORD, static_cast<std::uint32_t>(furtherLength));
  send(context);
}

void DaemonPacket::sendAsReply(ThreadContext* context) {
  header.type = QSMSG_DATA_A;
  header.putU32(LENGTH_WORD, static_cast<std::uint32_t>(furtherLength + BLOCK_BYTES));
  send(context);
}

bool DaemonPacket::lengthsAgree(const JxCommHeader& header, std::size_t size) {
  // With 10 further bytes, a request is header + 328 + 10 bytes long and its length word must be
  // 10, while a reply of the same size must say 338. The size is compared with `before` first,
  // since the unsigned subtraction would wrap for a shorter message.
  const std::size_t before = header.type == QSMSG_DATA_A ? JX_HEADER_SIZE : JX_HEADER_SIZE + BLOCK_BYTES;
  if (size < before || header.getU32(LENGTH_WORD) != size - before) return false;
  return header.totalLength == 0 || header.totalLength == size;
}

int DaemonPacket::readPeerStateFromProc(pid_t pid, char* state) {
  HostProcessStat stat;
  const int error = readHostProcessStat(pid, &stat);
  if (error == 0) *state = stat.state;
  return error;
}

char DaemonPacket::stateOfPeer(pid_t pid) {
  char state = 'X';
  const int error = readPeerState(pid, &state);
  if (error == 0) return state;
  if (error == ESRCH || error == ENOENT) return 'X';
  reportInternalError("Fscanf failed with errno=%d", error);
  return 'X';
}

int DaemonPacket::blockingSendRecv(ThreadContext* context, bool waitIndefinitely) {
  QuenlarkServerChannel* channel = context->serverChannel;
  const pid_t destination = static_cast<pid_t>(header.getU32(DESTINATION_WORD));
  holder = JxdRequestManager::allocateAndNoteRequest(destination);
  header.requestID = holder->requestID;
  header.putU32(LENGTH_WORD, static_cast<std::uint32_t>(furtherLength));
  const SendStatus status = channel->sendPacketToPeer(&message, false, interruptible, context, holder);
  if (status == SEND_NOT_SENT || status == SEND_NO_RECEIVER) {
    // The holder came locked from allocateAndNoteRequest and no wait has released it. The
    // destructor takes this lock in releaseAndDelete, so it must be free by then.
    releaseStaticLockNoContext(&holder->lock);
    return NO_REPLY;
  }
  if (status != SEND_SENT) reportInternalError("Failed to send message. Status %d.", static_cast<int>(status));
  for (;;) {
    const int result = channel->blockAwaitingReplyWithTimeout(context, holder, false);
    if (result == 0) break;
    if (result != ETIMEDOUT) return result;
    // A peer that is dead or gone never answers, however long one waits; a stopped or
    // sleeping one may, when the caller is willing to wait.
    peerState = stateOfPeer(destination);
    if (peerState == 'Z' || peerState == 'X') return NO_REPLY;
    // A peer in another state, such as 'S' or 'R', keeps the loop going even when waitIndefinitely
    // is false.
    if (!waitIndefinitely && (peerState == 'T' || peerState == 'D')) return NO_REPLY;
    // The wait is entered with the holder locked, as it was the first time, and a timed-out wait
    // comes back without the lock.
    acquireStaticLockNoContext(&holder->lock);
  }
  ReceivedMessage* reply = holder->reply;
  if (reply == nullptr) {
    // The daemon reported the peer's end.
    peerState = 'X';
    return NO_REPLY;
  }
  if (reply->header->type != QSMSG_DATA_A)
    reportInternalError("Unexpected reply to QSMSG_DATA_REQ, %d.", static_cast<int>(reply->header->type));
  // lengthsAgree asks only for a whole header in a reply, so it would accept one without a block.
  // This test comes first and also keeps the subtraction for replyFurtherLength from wrapping.
  if (reply->size < JX_HEADER_SIZE + BLOCK_BYTES) {
    reportLogRecord("A peer's reply of %u bytes has no block", static_cast<unsigned>(reply->size));
    peerState = 'X';
    return NO_REPLY;
  }
  if (!lengthsAgree(*reply->header, reply->size)) {
    reportLogRecord("A peer's reply of %u bytes claims %u after its header", static_cast<unsigned>(reply->size),
                    static_cast<unsigned>(reply->header->getU32(LENGTH_WORD)));
    return MALFORMED_REPLY;
  }
  replyMessage = reply;
  replyBlock = reply->buffer + JX_HEADER_SIZE;
  replyFurtherPayload = replyBlock + BLOCK_BYTES;
  replyFurtherLength = reply->size - JX_HEADER_SIZE - BLOCK_BYTES;
  return 0;
}
