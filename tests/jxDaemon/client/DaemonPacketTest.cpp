// Peer packets between translator processes: their lengths on the wire, a request answered
// through this process's own listener, the waits for a peer that does not answer (a fake
// state reader stands in for the peer's /proc entry), the send statuses and what the
// destructor gives back.
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "jxDaemon/client/PassthroughPacketHandler.h"
#include "jxDaemon/client/ReceivedMessage.h"

namespace clienttest {
namespace {

using DaemonPacketTest = ClientTest;

// The handlers below send through this context, not the one they are handed, so a test sets it
// before its request goes out.
ThreadContext* replyingContext = nullptr;

// Answers every request with a 4-byte further piece, and keeps what it saw.
struct EchoHandler : PassthroughPacketHandler {
  // Copies 30 bytes without looking at the size, so it suits only requests that carry a further
  // piece of at least 30 bytes.
  void handlePacket(ThreadContext*, ReceivedMessage* message) override {
    // The size is what arrived; the length word read next is what the sender claims. Keeping both
    // lets the test compare them.
    seenSize = message->size;
    seenFurther = message->header->getU32(DaemonPacket::LENGTH_WORD);
    // The further piece follows the 88-byte header and the 328-byte block, so it starts at byte
    // 416.
    std::memcpy(seenPiece, message->buffer + 88 + 328, sizeof seenPiece);
    unsigned char block[328] = {};
    // A marker that the requester looks for in replyBlock, to show that the block came back and
    // not just the piece.
    block[0] = 0x77;
    static const char answer[4] = {'o', 'k', '!', '\n'};
    // The request's own ID lets the reply find its waiting requester, and the sender's pid becomes
    // the destination.
    DaemonPacket reply(replyingContext, message->header->requestID, block, message->header->senderPid,
                       static_cast<int>(message->header->getU32(DaemonPacket::HANDLER_WORD)));
    reply.addPayload(answer, sizeof answer);
    reply.sendAsReply(replyingContext);
  }
  std::uint32_t seenSize = 0;
  std::uint32_t seenFurther = 0;
  char seenPiece[30] = {};
};

// The two directions count differently. A request's length word holds the further piece alone
// (30), while a reply's holds block and piece together (328 + 4 = 332).
TEST_F(DaemonPacketTest, ARequestAndItsReplyCarryTheirFurtherLengths) {
  bindStub();
  makeChannel();
  replyingContext = context;
  EchoHandler* handler = new EchoHandler;
  channel->listener->registerPacketHandler(handler, 0, "EchoHandler");
  unsigned char block[328] = {};
  char piece[30];
  std::memset(piece, 'p', sizeof piece);
  {
    // The inner scope makes the destructor run before the closing checks, which look for what it
    // must have given back.
    DaemonPacket request(context, rawPid(), block, 0);
    request.addPayload(piece, sizeof piece);
    // 88 of header + 328 of block + 30 of piece = 446.
    EXPECT_EQ(request.message.totalLength, 446u);
    // The handler fills its fields before it replies, so they may be read only once this call has
    // returned 0.
    ASSERT_EQ(request.blockingSendRecv(context, false), 0);
    EXPECT_EQ(handler->seenSize, 446u);
    EXPECT_EQ(handler->seenFurther, 30u);
    EXPECT_EQ(std::string(handler->seenPiece, 30), std::string(30, 'p'));
    ASSERT_NE(request.replyMessage, nullptr);
    EXPECT_EQ(request.replyMessage->header->getU32(DaemonPacket::LENGTH_WORD), 332u);
    // The length word less the block: 332 - 328 = 4.
    EXPECT_EQ(request.replyFurtherLength, 4u);
    EXPECT_EQ(request.replyBlock[0], 0x77);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(request.replyFurtherPayload), 4), "ok!\n");
    // While the packet lives, its request keeps a process list for the peer; the same lookup gives
    // null after the scope ends.
    EXPECT_NE(JxdRequestManager::processListOf(rawPid()), nullptr);
  }
  // The destructor gave back the request and its reply.
  EXPECT_EQ(JxdRequestManager::processListOf(rawPid()), nullptr);
  EXPECT_EQ(JxdRequestManager::requests.lookup(1), nullptr);
}

// Answers every request with a 4-byte further piece whose length words are skewed as the
// test asks.
struct MisstatingHandler : PassthroughPacketHandler {
  void handlePacket(ThreadContext*, ReceivedMessage* message) override {
    unsigned char block[328] = {};
    static const char answer[4] = {'o', 'k', '!', '\n'};
    DaemonPacket reply(replyingContext, message->header->requestID, block, message->header->senderPid, 0);
    reply.addPayload(answer, sizeof answer);
    // The skew is added in unsigned arithmetic and wraps: 332 + 1 = 333, 332 - 1 = 331, and 332 -
    // 333 gives 2^32-1.
    reply.header.putU32(DaemonPacket::LENGTH_WORD, 332u + static_cast<std::uint32_t>(lengthSkew));
    reply.header.totalLength = totalLength;
    // Sent directly and not through sendAsReply, so that the words set above go out as they are.
    replyingContext->serverChannel->sendPacketToPeer(&reply.message, true, false, replyingContext);
  }
  // Static, so each row can change what the one registered handler sends.
  static inline int lengthSkew = 0;
  static inline std::uint32_t totalLength = 0;
};

TEST_F(DaemonPacketTest, AReplyWhoseLengthWordsDisagreeWithItsSizeIsMalformed) {
  bindStub();
  makeChannel();
  replyingContext = context;
  channel->listener->registerPacketHandler(new MisstatingHandler, 0, "MisstatingHandler");
  // The true reply is 88 + 328 + 4 = 420 bytes. The length word must be exactly 332, and a total
  // length must be 420 unless it is 0, which is accepted as no claim. The row with 2^32-1 covers a
  // claim so large that adding the header to it would overflow 32 bits.
  const struct {
    const char* label;
    int lengthSkew;
    std::uint32_t totalLength;
    int answer;
  } rows[] = {
      {"a length word claiming more than it carries", 1, 0, DaemonPacket::MALFORMED_REPLY},
      {"a length word claiming less than it carries", -1, 0, DaemonPacket::MALFORMED_REPLY},
      {"a length word of 2^32-1", -333, 0, DaemonPacket::MALFORMED_REPLY},
      {"a total length other than its size", 0, 421, DaemonPacket::MALFORMED_REPLY},
      {"a total length equal to its size", 0, 420, 0},
      {"lengths that agree", 0, 0, 0},
  };
  unsigned char block[328] = {};
  for (const auto& row : rows) {
    MisstatingHandler::lengthSkew = row.lengthSkew;
    MisstatingHandler::totalLength = row.totalLength;
    testing::internal::CaptureStderr();
    DaemonPacket request(context, rawPid(), block, 0);
    EXPECT_EQ(request.blockingSendRecv(context, false), row.answer) << row.label;
    const std::string err = testing::internal::GetCapturedStderr();
    if (row.answer == 0) {
      EXPECT_EQ(request.replyFurtherLength, 4u) << row.label;
      EXPECT_EQ(err.find("A peer's reply"), std::string::npos) << row.label << ": " << err;
    } else {
      // A malformed reply is not kept, so a caller finds no message to read lengths from.
      EXPECT_EQ(request.replyMessage, nullptr) << row.label;
      EXPECT_NE(err.find("A peer's reply of 420 bytes claims"), std::string::npos) << row.label << ": " << err;
    }
  }
}

// The peer's /proc entry as a script of state letters, one a call; 0 reads as gone.
struct StateScript {
  static std::vector<char> letters;
  static std::size_t calls;
  static int read(pid_t, char* state) {
    const char letter = calls < letters.size() ? letters[calls] : letters.back();
    ++calls;
    if (letter == 0) return ENOENT;
    *state = letter;
    return 0;
  }
};
std::vector<char> StateScript::letters;
std::size_t StateScript::calls = 0;

// Each expired wait reads the peer's state once. T or D ends a bounded wait at once, R or S earns
// another round, and Z or X ends it. In the row R, S, Z the first two reads go on waiting and the
// third ends it, hence 3 reads.
TEST_F(DaemonPacketTest, APeerThatDoesNotAnswerEndsTheWaitByItsState) {
  bindStub();
  makeChannel();
  const int peer = bindPeer(4242);
  // One millisecond a round, so that even the row with four reads is quick.
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(1); };
  // The reader is static and shared by every packet in the process, so it is put back at the end.
  auto savedReader = DaemonPacket::readPeerState;
  DaemonPacket::readPeerState = &StateScript::read;
  const struct {
    const char* label;
    std::vector<char> letters;
    bool waitIndefinitely;
    std::size_t reads;
    char state;
  } rows[] = {
      {"stopped", {'T'}, false, 1, 'T'},
      {"in disk sleep", {'D'}, false, 1, 'D'},
      {"slow, then a zombie", {'R', 'S', 'Z'}, false, 3, 'Z'},
      // Waiting without end still ends once the peer is dead or gone.
      {"stopped, waiting on, then gone", {'T', 'T', 'T', 0}, true, 4, 'X'},
      {"stopped, waiting on, then dead", {'T', 'D', 'X'}, true, 3, 'X'},
  };
  unsigned char block[328] = {};
  for (const auto& row : rows) {
    StateScript::letters = row.letters;
    StateScript::calls = 0;
    DaemonPacket request(context, 4242, block, 0);
    EXPECT_EQ(request.blockingSendRecv(context, row.waitIndefinitely), DaemonPacket::NO_REPLY) << row.label;
    EXPECT_EQ(StateScript::calls, row.reads) << row.label;
    EXPECT_EQ(request.peerState, row.state) << row.label;
    // Shows that the request did reach the peer, and empties its socket for the next row.
    EXPECT_TRUE(receiveDatagram(peer, 5000).received) << row.label;
  }
  DaemonPacket::readPeerState = savedReader;
  close(peer);
}

// No socket is bound for 4243, so the request cannot be delivered. The caller gets the same answer
// as from a silent peer, and the process goes on.
TEST_F(DaemonPacketTest, APeerWithoutASocketIsNoReply) {
  bindStub();
  makeChannel();
  unsigned char block[328] = {};
  DaemonPacket request(context, 4243, block, 0);
  EXPECT_EQ(request.blockingSendRecv(context, false), DaemonPacket::NO_REPLY);
}

TEST_F(DaemonPacketTest, ANonBlockingSendAcceptsAQueuedPacketAndAGonePeer) {
  bindStub();
  makeChannel();
  // Holds the listener back, so that it cannot take the queued packet before the count is read.
  channel->listener->suspend();
  unsigned char block[328] = {};
  daemonClientLinks.sendmsgCall = &SendScript::send;
  SendScript::errors = {EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN};
  DaemonPacket queued(context, 4242, block, 0);
  queued.nonBlockingSend(context);
  EXPECT_EQ(channel->listener->pendingSendCount(), 1u);
  // No request ID is taken, since nobody waits for an answer.
  EXPECT_EQ(queued.header.requestID, 0u);
  SendScript::errors = {ENOENT};
  SendScript::calls = 0;
  DaemonPacket gone(context, 4242, block, 0);
  gone.sendAsReply(context);
  EXPECT_EQ(gone.header.type, QSMSG_DATA_A);
  // With no further piece a reply still counts its block: 328 + 0.
  EXPECT_EQ(gone.header.getU32(DaemonPacket::LENGTH_WORD), 328u);
  channel->listener->resume();
}

TEST_F(DaemonPacketTest, APacketThatCannotBeSentIsAnInternalError) {
  bindStub();
  makeChannel(false);
  unsigned char block[328] = {};
  // The same six EAGAINs that end in a queued packet in the test above are fatal here, where the
  // channel is made with false.
  const std::vector<int> full(6, EAGAIN);
  EXPECT_EXIT(
      {
        daemonClientLinks.sendmsgCall = &SendScript::send;
        SendScript::errors = full;
        SendScript::calls = 0;
        DaemonPacket packet(context, 4242, block, 0);
        packet.nonBlockingSend(context);
      },
      testing::ExitedWithCode(1), "Failed to send message\\. Status 2\\.");
}

// Answers every request with a reply of another type.
struct MistypedHandler : PassthroughPacketHandler {
  void handlePacket(ThreadContext*, ReceivedMessage* message) override {
    unsigned char block[328] = {};
    DaemonPacket reply(replyingContext, message->header->requestID, block, message->header->senderPid, 0);
    // The test expects 42 in the message, which is QSMSG_DATA_A (40) plus 2.
    reply.header.type = QSMSG_DATA_A + 2;
    replyingContext->serverChannel->sendPacketToPeer(&reply.message, true, false, replyingContext);
  }
};

TEST_F(DaemonPacketTest, AReplyOfAnotherTypeIsAnInternalError) {
  // The channel and its listener live in the dying process only.
  EXPECT_EXIT(
      {
        bindStub();
        makeChannel();
        replyingContext = context;
        channel->listener->registerPacketHandler(new MistypedHandler, 0, "MistypedHandler");
        unsigned char block[328] = {};
        DaemonPacket request(context, rawPid(), block, 0);
        request.blockingSendRecv(context, false);
      },
      testing::ExitedWithCode(1), "Unexpected reply to QSMSG_DATA_REQ, 42\\.");
}

// ENOENT from the reader means that the peer has gone, but EIO (5) tells nothing about it, so the
// process ends instead of guessing.
TEST_F(DaemonPacketTest, AStateThatCannotBeScannedIsAnInternalError) {
  bindStub();
  makeChannel();
  const int peer = bindPeer(4242);
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(1); };
  unsigned char block[328] = {};
  EXPECT_EXIT(
      {
        DaemonPacket::readPeerState = [](pid_t, char*) -> int { return EIO; };
        DaemonPacket packet(context, 4242, block, 0);
        packet.blockingSendRecv(context, false);
      },
      testing::ExitedWithCode(1), "Fscanf failed with errno=5");
  close(peer);
}

TEST(DaemonPacketStateReader, ReadsTheStateLetterOrTellsTheProcessHasGone) {
  char state = 0;
  // The parent's entry: this process's own may be the emulator's text under an emulator.
  EXPECT_EQ(DaemonPacket::readPeerStateFromProc(getppid(), &state), 0);
  EXPECT_NE(std::strchr("RSD", state), nullptr) << state;
  // This pid lies far above the largest that Linux hands out, so no process can have it.
  EXPECT_EQ(DaemonPacket::readPeerStateFromProc(0x7ffffff0, &state), ESRCH);
}

}  // namespace
}  // namespace clienttest
