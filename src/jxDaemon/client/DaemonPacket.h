#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/OutboundMessage.h"

class ThreadContext;
struct JxdRequestHolder;
struct ReceivedMessage;

// One request to another translator process (service 3000, QSMSG_DATA_REQ), or the reply
// to one (QSMSG_DATA_A): the header, a 328-byte block laid out by the handler it goes to
// and at most six further payload pieces, sent straight to the peer's client socket. A
// request waits for its reply through the channel of the context that sends it; the reply
// fields point into the reply message, which the packet owns until it is destroyed.
class DaemonPacket {
 public:
  static constexpr std::uint32_t BLOCK_BYTES = 328;
  // Header word 56 names the destination, 60 the length of the further payload (a reply
  // counts its block too), 64 the handler id.
  static constexpr unsigned DESTINATION_WORD = JX_ARGUMENT_WORD0;
  static constexpr unsigned LENGTH_WORD = 60;
  static constexpr unsigned HANDLER_WORD = JX_ARGUMENT_WORD1;
  // blockingSendRecv's answer when nothing came back: not sent, or the peer cannot answer.
  static constexpr int NO_REPLY = 2;
  // blockingSendRecv's answer to a reply whose length words disagree with its size.
  static constexpr int MALFORMED_REPLY = EIO;

  // A request to destinationPid's handler handlerId.
  DaemonPacket(ThreadContext* context, int destinationPid, void* block, int handlerId);
  // The reply to request requestId of requesterPid.
  DaemonPacket(ThreadContext* context, std::uint64_t requestId, void* block, int requesterPid, int handlerId);
  virtual ~DaemonPacket();
  DaemonPacket(const DaemonPacket&) = delete;
  DaemonPacket& operator=(const DaemonPacket&) = delete;

  // Appends one further piece; data must stay valid until the packet is sent.
  void addPayload(const void* data, int length);

  // Sends a request that expects no reply, or this reply, without waiting: a queued send and
  // a peer whose socket is gone are accepted.
  void nonBlockingSend(ThreadContext* context);
  void sendAsReply(ThreadContext* context);

  // Sends the request and waits for its reply: 0 with the reply fields set; NO_REPLY when it
  // was not sent or the peer cannot answer (dead or gone; without waitIndefinitely also
  // stopped or in disk sleep at a time-out); MALFORMED_REPLY for a reply whose lengths
  // disagree (one log record); or the error of the wait.
  int blockingSendRecv(ThreadContext* context, bool waitIndefinitely);

  // Whether the length words of a received request or reply agree with its size: word 60
  // counts what follows the block (a reply's counts the block too), and the total length is
  // 0 in a message sent whole and the size in one rebuilt from pieces.
  static bool lengthsAgree(const JxCommHeader& header, std::size_t size);

  // The peer's state letter as "/proc/<pid>/stat" shows it: 0 with the letter, or the errno
  // of the open or of the scan (ESRCH: the process has gone). Tests replace it.
  static int (*readPeerState)(pid_t pid, char* state);
  static int readPeerStateFromProc(pid_t pid, char* state);

  JxCommHeader header;
  OutboundMessage message;
  JxdRequestHolder* holder = nullptr;
  void* block;
  std::uint64_t furtherLength = 0;
  ReceivedMessage* replyMessage = nullptr;
  unsigned char* replyBlock = nullptr;
  std::uint32_t replyFurtherLength = 0;
  unsigned char* replyFurtherPayload = nullptr;
  bool interruptible = false;
  char peerState = 0;

 private:
  void send(ThreadContext* context);
  // The state letter of the peer after a time-out ('X' when it cannot be read).
  char stateOfPeer(pid_t pid);
};
