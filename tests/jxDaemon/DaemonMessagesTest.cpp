/*
 * Checks the daemon's message formats byte by byte, in both directions. Encoders fill an 88-byte
 * header and, for messages with a payload, list further pieces for a gathered send; decoders take
 * the flat datagram and refuse one that is too short or of the wrong type. A table of rows covers
 * the argument fields inside the header, and separate tests cover hints, cache headers, CPU loads
 * and reply origins. Most payload tests put the datagram together by hand from the header and its
 * payload, while the largest message goes through a real socket pair.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "jxDaemon/common/DaemonMessages.h"

namespace {

// Sender pid, channel stamp and request number, shared by the tests; all differ, so that swapped
// fields would show.
const MessageOrigin origin{321, ChannelStamp{11, 12}, 99};

// A header's memory is what goes onto the wire, so a plain copy of it can be compared with the
// expected bytes.
std::vector<unsigned char> bytesOf(const JxCommHeader& header) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&header);
  return std::vector<unsigned char>(bytes, bytes + sizeof header);
}

// Every argument layout: values in, the 24 argument bytes (offsets 56 to 79) out, and back.
struct ArgumentRow {
  std::int32_t type;
  std::uint32_t service;
  // In the order of the message's fields; a row with fewer than three leaves the rest zero.
  std::uint64_t values[3];
  // Bytes a row does not list are zero and are compared as well, so the gaps between fields are
  // checked too.
  unsigned char arguments[24];
};

// Numbers are big-endian: 4242 is 0x1092 and appears as 0, 0, 0x10, 0x92. A one-byte field leaves
// a gap before a 64-bit one, which starts at the next multiple of 8. The i32 row holds -1 as
// 0xffffffff and must decode to just that, without its sign spreading into the upper half of the
// 64-bit value.
const ArgumentRow argumentRows[] = {
    // u32 at 56
    {QSMSG_WATCH_PROCESS_R, 1, {0x01020304}, {1, 2, 3, 4}},
    {QSMSG_POKE, 3001, {4242}, {0, 0, 0x10, 0x92}},
    // u8 at 56, u64 at 64
    {QSMSG_SBC_GET_CACHE_FD_R, 2, {1, 0x0102030405060708}, {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    // u32 at 56, u8 at 60
    {QSMSG_SBC_GET_NEW_VERSION_A, 2, {5, 1}, {0, 0, 0, 5, 1}},
    // u32 at 56 and 60
    {QSMSG_RETRIEVE_FD_A, 3, {1000, 100}, {0, 0, 3, 0xe8, 0, 0, 0, 100}},
    // u64 at 56, u64 at 64, u32 at 72
    {QSMSG_FIND_ARENA_R, 0, {0xa0a1a2a3a4a5a6a7, 0x20, 77}, {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0, 0,
                                                             0,    0,    0,    0,    0,    0x20, 0,    0,    0, 77}},
    // u8 at 64 and 65
    {QSMSG_FIND_ARENA_A, 0, {1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    // u64 at 56, u32 at 64
    {QSMSG_SET_HINTS_R, 5, {0x1234, 3}, {0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 3}},
    // u32 at 64
    {QSMSG_GET_HINTS_A, 5, {7}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
    // u64 at 56
    {QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A, 2, {0x40000000}, {0, 0, 0, 0, 0x40, 0, 0, 0}},
    {QSMSG_DEPOSIT_FD_R, 3, {0x803, 0x99}, {0, 0, 0, 0, 0, 0, 8, 3, 0, 0, 0, 0, 0, 0, 0, 0x99}},
    // u8 at 56
    {QSMSG_SBC_IGNORE_THIS_CLIENT_A, 2, {1}, {1}},
    // i32 at 56
    {QSMSG_CPU_AND_WATCH_A, 4, {0xffffffff}, {0xff, 0xff, 0xff, 0xff}},
    // no arguments
    {QSMSG_CPU_LOAD_LIST_R, 4, {}, {}},
    {QSMSG_HELLO_R, 1000, {}, {}},
    {QSMSG_GOODBYE, 1001, {}, {}},
};

TEST(DaemonMessages, ArgumentsEncodeToTheirOffsetsAndDecodeBack) {
  for (const ArgumentRow& row : argumentRows) {
    SCOPED_TRACE(findMessageLayout(row.type)->name);
    JxCommHeader header;
    // Filled with a pattern so that a byte the encoder leaves unset shows up as 0x5a instead of
    // passing for zero.
    std::memset(&header, 0x5a, sizeof header);
    encodeMessage(&header, row.type, origin, row.values);
    EXPECT_EQ(header.service, row.service);
    EXPECT_EQ(header.type, row.type);
    EXPECT_EQ(header.senderPid, 321);
    EXPECT_EQ(header.requestID, 99u);
    EXPECT_EQ(header.descriptor, -1);
    std::vector<unsigned char> bytes = bytesOf(header);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 56, bytes.begin() + 80),
              std::vector<unsigned char>(row.arguments, row.arguments + 24));
    // The four bytes behind the descriptor field, which ends at 83, must be cleared as well.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 84, bytes.end()), std::vector<unsigned char>(4, 0));

    std::uint64_t decoded[3] = {};
    ASSERT_TRUE(decodeMessage(bytes.data(), bytes.size(), row.type, decoded));
    // Only as many values as the message has fields are compared.
    for (int i = 0; i < findMessageLayout(row.type)->fieldCount; ++i) EXPECT_EQ(decoded[i], row.values[i]);
    // One byte short of a header is refused, and so is a complete datagram when another type is
    // expected.
    EXPECT_FALSE(decodeMessage(bytes.data(), 87, row.type, decoded));
    EXPECT_FALSE(decodeMessage(bytes.data(), bytes.size(), row.type + 100, decoded));
  }
}

TEST(DaemonMessages, EveryRequestHasAReplyOfTheNextTypeInTheSameService) {
  const std::int32_t requestsWithReplies[] = {5, 17, 25, 29, 31, 35, 43, 45, 47, 49, 53, 55};
  for (std::int32_t type : requestsWithReplies) {
    const MessageLayout* request = findMessageLayout(type);
    const MessageLayout* reply = findMessageLayout(type + 1);
    ASSERT_NE(request, nullptr) << type;
    ASSERT_NE(reply, nullptr) << type;
    EXPECT_EQ(request->service, reply->service) << type;
  }
  // A type without a layout gives null, so callers have to check before they use the result.
  EXPECT_EQ(findMessageLayout(7), nullptr);
}

TEST(DaemonMessages, HelloMatchesItsFixture) {
  JxCommHeader header;
  encodeHello(&header, 0x1234, ChannelStamp{1, 2});
  // After three leading words come the pid at 12, the seconds at 16 and the nanoseconds at 24, the
  // last two in 8 bytes each.
  unsigned char expected[88] = {0, 0, 0, 4, 0, 0, 3, 0xe8, 0, 0, 0, 1, 0, 0, 0x12, 0x34,
                                0, 0, 0, 0, 0, 0, 0, 1,    0, 0, 0, 0, 0, 0, 0,    2};
  expected[43] = 1;  // piece count
  expected[47] = 1;  // piece index
  // No descriptor goes with it, so the field at 80 is -1.
  std::memset(expected + 80, 0xff, 4);
  EXPECT_EQ(bytesOf(header), std::vector<unsigned char>(expected, expected + 88));
}

TEST(DaemonMessages, SetHintsWithoutPairsIsJustTheHeader) {
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeSetHintsRequest(&message, origin, 0x77, nullptr, 0);
  EXPECT_EQ(message.totalLength, 88u);
  // With a count of zero no payload piece is added, and the null pair pointer is not needed.
  EXPECT_EQ(message.iovecCount, 1u);
  EXPECT_EQ(header.getU32(64), 0u);
  EXPECT_EQ(header.getU64(56), 0x77u);
}

TEST(DaemonMessages, HintPairsAreReadFromThePayload) {
  const HintPair pairs[] = {{1, 10}, {2, 20}, {3, 30}};
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeGetHintsReply(&message, origin, pairs, 3);
  ASSERT_EQ(message.totalLength, 88u + 24u);
  // The message only points at the pairs, so the header and payload are joined here the way a
  // gathered send would do it.
  std::vector<unsigned char> datagram = bytesOf(header);
  datagram.insert(datagram.end(), reinterpret_cast<const unsigned char*>(pairs),
                  reinterpret_cast<const unsigned char*>(pairs) + sizeof pairs);
  // The pairs lie at 88, 96 and 104.
  const unsigned char thirdPair[] = {0, 0, 0, 3, 0, 0, 0, 30};
  EXPECT_EQ(std::memcmp(datagram.data() + 104, thirdPair, 8), 0);

  std::vector<HintPair> decoded;
  ASSERT_TRUE(decodeHintPairs(datagram.data(), datagram.size(), &decoded));
  ASSERT_EQ(decoded.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(decoded[i].type, pairs[i].type);
    EXPECT_EQ(decoded[i].value, pairs[i].value);
  }
  // A count that needs more pairs than the datagram holds is refused.
  EXPECT_FALSE(decodeHintPairs(datagram.data(), datagram.size() - 1, &decoded));
  // 0x20000000 pairs of 8 bytes are 2 to the power of 32, which would wrap to 0 in 32 bits and
  // make the datagram look long enough. The refusal shows that the size check does not wrap.
  reinterpret_cast<JxCommHeader*>(datagram.data())->putU32(64, 0x20000000);
  EXPECT_FALSE(decodeHintPairs(datagram.data(), datagram.size(), &decoded));
}

TEST(DaemonMessages, UpdateHeaderIsOneDatagramOfIdentifierAndHeader) {
  CacheablePartitionInfo partition;
  partition.inode = 0x42;
  CacheIdentifier identifier(partition, 0x99);
  static CacheHeader cacheHeader;
  std::memset(&cacheHeader, 0, sizeof cacheHeader);
  cacheHeader.goodnessValue = 1234;
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeUpdateHeaderRequest(&message, origin, &identifier, &cacheHeader);
  // The header, the identifier and the cache header stay separate pieces: 88 + 432 + 26808 =
  // 27328.
  ASSERT_EQ(message.iovecCount, 3u);
  EXPECT_EQ(message.iovecs[0].iov_len, 88u);
  EXPECT_EQ(message.iovecs[1].iov_len, 432u);
  EXPECT_EQ(message.iovecs[2].iov_len, 26808u);
  EXPECT_EQ(message.totalLength, 27328u);

  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  ASSERT_EQ(sendmsg(sockets[0], message.prepareForSend(), 0), 27328);
  // Larger than the message, so that extra bytes would show in the received length.
  std::vector<unsigned char> received(30000);
  ASSERT_EQ(recv(sockets[1], received.data(), received.size(), 0), 27328);
  close(sockets[0]);
  close(sockets[1]);

  CacheIdentifier decodedIdentifier;
  static CacheHeader decodedHeader;
  ASSERT_TRUE(decodeUpdateHeaderRequest(received.data(), 27328, &decodedIdentifier, &decodedHeader));
  EXPECT_EQ(decodedIdentifier.identity.inode, 0x42u);
  EXPECT_EQ(decodedIdentifier.programInode, 0x99u);
  EXPECT_EQ(decodedHeader.goodnessValue, 1234);
  EXPECT_FALSE(decodeUpdateHeaderRequest(received.data(), 27327, &decodedIdentifier, &decodedHeader));
  // The identifier can be decoded without the cache header behind it; it needs 520 bytes, and 519
  // are refused.
  EXPECT_TRUE(decodeCacheIdentifier(received.data(), 88 + 432, &decodedIdentifier));
  EXPECT_FALSE(decodeCacheIdentifier(received.data(), 88 + 431, &decodedIdentifier));
}

TEST(DaemonMessages, NewVersionNeedsItsSuccessByte) {
  JxCommHeader header;
  encodeGetNewVersionReply(&header, origin, false, 5);
  // The version is written even when the reply reports failure, so a reader must go by the success
  // byte and not by the number.
  EXPECT_EQ(header.getU32(56), 5u);
  std::uint32_t version = 0;
  EXPECT_FALSE(decodeGetNewVersionReply(bytesOf(header).data(), 88, &version));
  encodeGetNewVersionReply(&header, origin, true, 5);
  ASSERT_TRUE(decodeGetNewVersionReply(bytesOf(header).data(), 88, &version));
  EXPECT_EQ(version, 5u);
}

TEST(DaemonMessages, RepliesWithPayloadRefuseShortDatagrams) {
  // A found header must be all there.
  JxCommHeader header;
  OutboundMessage message(&header);
  static CacheHeader cacheHeader;
  encodeGetHeaderReply(&message, origin, &cacheHeader);
  EXPECT_EQ(message.totalLength, 88u + 26808u);
  // Only the 88 header bytes, although the message announces a payload behind them.
  std::vector<unsigned char> datagram = bytesOf(header);
  static CacheHeader decoded;
  EXPECT_FALSE(decodeGetHeaderReply(datagram.data(), datagram.size(), &decoded));
  // The added bytes are zero and are still accepted: the length is checked here, not the contents
  // of the cache header.
  datagram.resize(88 + 26808);
  EXPECT_TRUE(decodeGetHeaderReply(datagram.data(), datagram.size(), &decoded));

  // CPU loads: count at 56, negative or too large is refused.
  const std::int32_t loads[] = {10, -1};
  JxCommHeader loadHeader;
  OutboundMessage loadMessage(&loadHeader);
  encodeCpuLoadListReply(&loadMessage, origin, loads, 2);
  std::vector<unsigned char> loadDatagram = bytesOf(loadHeader);
  loadDatagram.insert(loadDatagram.end(), reinterpret_cast<const unsigned char*>(loads),
                      reinterpret_cast<const unsigned char*>(loads) + sizeof loads);
  std::vector<std::int32_t> decodedLoads;
  ASSERT_TRUE(decodeCpuLoadListReply(loadDatagram.data(), loadDatagram.size(), &decodedLoads));
  EXPECT_EQ(decodedLoads, (std::vector<std::int32_t>{10, -1}));
  // Two loads need 96 bytes, and 92 hold only one of them.
  EXPECT_FALSE(decodeCpuLoadListReply(loadDatagram.data(), loadDatagram.size() - 4, &decodedLoads));
  // As a signed count this is -1, as an unsigned one far more than the datagram holds.
  reinterpret_cast<JxCommHeader*>(loadDatagram.data())->putU32(56, 0xffffffff);
  EXPECT_FALSE(decodeCpuLoadListReply(loadDatagram.data(), loadDatagram.size(), &decodedLoads));
}

TEST(DaemonMessages, ReplyOriginEchoesStampAndRequest) {
  JxCommHeader request;
  encodeWatchProcessRequest(&request, origin, 55);
  JxCommHeader reply;
  // The reply takes its stamp and request number from the request, so the client can match it;
  // only the sender pid is the daemon's own, 1 here.
  encodeGetNextFreeAddressReply(&reply, replyOrigin(request, 1), 0x5000);
  EXPECT_EQ(reply.senderPid, 1);
  EXPECT_EQ(reply.stampSeconds, 11);
  EXPECT_EQ(reply.stampNanoseconds, 12);
  EXPECT_EQ(reply.requestID, 99u);

  JxCommHeader notice;
  encodeWatchProcessNotice(&notice, 1, 4321);
  std::int32_t departed = 0;
  ASSERT_TRUE(decodeWatchProcessNotice(bytesOf(notice).data(), 88, &departed));
  EXPECT_EQ(departed, 4321);
  // A notice is not the answer to a particular request, so it has no stamp to echo and its request
  // number is 0.
  EXPECT_EQ(notice.stampSeconds, -1);
  EXPECT_EQ(notice.stampNanoseconds, -1);
  EXPECT_EQ(notice.requestID, 0u);
}

}  // namespace
