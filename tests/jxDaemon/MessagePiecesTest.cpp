/*
 * Covers both halves of sending a long message as several datagrams. splitMessageIntoPieces cuts
 * the payload into pieces that each carry a copy of the 88-byte header with their own index and
 * offset, and placeMessagePiece puts arriving pieces into a buffer while PiecesHeld records which
 * bytes are there. PartedMessage supplies the message and datagramOf turns a piece into the
 * contiguous bytes a receiver would see. The tests check the cuts, arrival in any order, and
 * pieces that are out of range or repeated.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "jxDaemon/common/MessagePieces.h"

namespace {

// A message with payload parts of the given lengths, filled with a running byte pattern.
struct PartedMessage {
  // The message keeps pointers to the header, the destination and the payload bytes instead of
  // copies. The object must therefore stay in place and outlive any pieces split from it.
  explicit PartedMessage(const std::vector<std::uint32_t>& lengths) : message(&header) {
    header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 12, ChannelStamp{3, 4}, 77);
    header.putU32(56, 999);
    std::memset(&destination, 0, sizeof destination);
    destination.sun_family = AF_UNIX;
    std::strcpy(destination.sun_path, "/tmp/peer/s");
    message.setDestination(&destination);
    std::uint32_t total = 0;
    for (std::uint32_t length : lengths) total += length;
    // Sized in full before any part is added, since a later growth could move the bytes and leave
    // the message with dangling pointers.
    bytes.resize(total);
    // Seven times the index alone would repeat every 256 bytes; the slowly growing second term
    // makes data misplaced by 256 bytes show up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    std::uint32_t at = 0;
    for (std::uint32_t length : lengths) {
      message.addPayload(bytes.data() + at, length);
      at += length;
    }
  }
  JxCommHeader header;
  OutboundMessage message;
  sockaddr_un destination;
  std::vector<unsigned char> bytes;
};

// Offsets count from the start of the whole message, header included, so the first piece with
// payload sits at 88. The limit applies to the payload of a piece, without its header.
struct SplitRow {
  const char* name;
  std::vector<std::uint32_t> parts;
  std::uint32_t limit;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> sliceLengths;
};

// Every part is cut on its own and pieces never span two parts. With a limit of 1000, 2500 bytes
// give 1000, 1000 and 500, while two parts of 500 stay two pieces although they would fit into
// one. In the third row the 328-byte block ends at 88 + 328 = 416, where the long part begins.
const SplitRow splitRows[] = {
    {"one part of 2.5 limits", {2500}, 1000, {88, 1088, 2088}, {1000, 1000, 500}},
    {"two parts of half a limit", {500, 500}, 1000, {88, 588}, {500, 500}},
    {"a fixed block and a long part", {328, 10000}, 4000, {88, 416, 4416, 8416}, {328, 4000, 4000, 2000}},
    {"an empty part gives no slice", {0, 1500, 0}, 1000, {88, 1088}, {1000, 500}},
    {"no payload", {}, 1000, {}, {}},
};

TEST(MessagePieces, SplitCutsEveryPartIntoNumberedPieces) {
  for (const SplitRow& row : splitRows) {
    SCOPED_TRACE(row.name);
    PartedMessage whole(row.parts);
    std::unique_ptr<MessagePiece[]> pieces;
    // Without payload the result is 0 pieces, and the header's piece count is then 0 as well.
    std::uint32_t count = splitMessageIntoPieces(&whole.message, &pieces, row.limit);
    ASSERT_EQ(count, row.offsets.size());
    EXPECT_EQ(whole.header.pieceCount, count);
    EXPECT_EQ(whole.header.pieceIndex, 1u);
    EXPECT_EQ(whole.header.totalLength, 88u + whole.bytes.size());
    const unsigned char* next = whole.bytes.data();
    for (std::uint32_t i = 0; i < count; ++i) {
      const MessagePiece& piece = pieces[i];
      // A piece's header may differ from the whole message's in index and offset, with the
      // reserved bytes zero; the comparison covers every byte.
      JxCommHeader expected = whole.header;
      expected.pieceIndex = i + 1;
      expected.pieceOffset = row.offsets[i];
      std::memset(expected.reserved, 0, sizeof expected.reserved);
      EXPECT_EQ(std::memcmp(&piece.header, &expected, sizeof expected), 0) << "piece " << i;
      ASSERT_EQ(piece.message.iovecCount, 2u);
      // The first buffer is the piece's own header and the second points straight into the
      // original payload, so nothing is copied. Moving the pieces would leave the first pointer
      // stale.
      EXPECT_EQ(piece.message.iovecs[0].iov_base, &piece.header);
      EXPECT_EQ(piece.message.iovecs[1].iov_base, next);
      EXPECT_EQ(piece.message.iovecs[1].iov_len, row.sliceLengths[i]);
      EXPECT_TRUE(piece.message.credentialsAdded);
      // Room for one credentials message on 64-bit Linux: a 16-byte control header plus 12 bytes
      // of credentials, padded to 16.
      EXPECT_EQ(piece.message.controlLength, 32u);
      EXPECT_EQ(piece.message.messageHeader.msg_name, &whole.destination);
      // The full size of sockaddr_un, 2 bytes of family and 108 of path, not just the used part of
      // the path.
      EXPECT_EQ(piece.message.messageHeader.msg_namelen, 110u);
      next += row.sliceLengths[i];
    }
  }
}

// The datagram a piece puts on the wire.
std::vector<unsigned char> datagramOf(const MessagePiece& piece) {
  // Joins header and payload slice, which the piece itself keeps in two separate buffers.
  std::vector<unsigned char> datagram(reinterpret_cast<const unsigned char*>(&piece.header),
                                      reinterpret_cast<const unsigned char*>(&piece.header) + 88);
  const unsigned char* slice = static_cast<const unsigned char*>(piece.message.iovecs[1].iov_base);
  datagram.insert(datagram.end(), slice, slice + piece.message.iovecs[1].iov_len);
  return datagram;
}

TEST(MessagePieces, PiecesInAnyOrderRebuildTheMessage) {
  // The 328-byte part gives one piece and the 2500-byte part three, four in all.
  PartedMessage whole({328, 2500});
  std::unique_ptr<MessagePiece[]> pieces;
  std::uint32_t count = splitMessageIntoPieces(&whole.message, &pieces, 1000);
  ASSERT_EQ(count, 4u);
  std::vector<unsigned char> expected(reinterpret_cast<const unsigned char*>(&whole.header),
                                      reinterpret_cast<const unsigned char*>(&whole.header) + 88);
  expected.insert(expected.end(), whole.bytes.begin(), whole.bytes.end());
  // Splitting set the count to 4, but a rebuilt message must look like a single piece again, and
  // the comparison of the first 48 bytes below includes that field.
  reinterpret_cast<JxCommHeader*>(expected.data())->pieceCount = 1;

  // Starts in ascending order because next_permutation stops after the last arrangement; only from
  // here does the loop visit all 24 orders.
  std::vector<std::uint32_t> order = {0, 1, 2, 3};
  do {
    // Filled with a pattern, so that bytes no piece has written do not pass for data.
    std::vector<unsigned char> rebuilt(whole.header.totalLength, 0xcc);
    PiecesHeld held;
    for (std::uint32_t k = 0; k < count; ++k) {
      std::vector<unsigned char> datagram = datagramOf(pieces[order[k]]);
      PiecePlacement placement = placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, datagram.data(),
                                                   static_cast<std::uint32_t>(datagram.size()));
      // Completion must be reported on the last arrival, whichever piece that is, and not before.
      EXPECT_EQ(placement, k + 1 == count ? PIECE_COMPLETED : PIECE_HELD);
    }
    JxCommHeader* header = reinterpret_cast<JxCommHeader*>(rebuilt.data());
    EXPECT_EQ(header->pieceCount, 1u);
    EXPECT_EQ(header->pieceIndex, 1u);
    EXPECT_EQ(header->totalLength, whole.header.totalLength);
    EXPECT_EQ(std::memcmp(rebuilt.data() + 88, expected.data() + 88, whole.bytes.size()), 0);
    EXPECT_EQ(std::memcmp(rebuilt.data(), expected.data(), 48), 0);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(MessagePieces, PiecesOutsideTheMessageAreDropped) {
  PartedMessage whole({2000});
  std::unique_ptr<MessagePiece[]> pieces;
  ASSERT_EQ(splitMessageIntoPieces(&whole.message, &pieces, 1000), 2u);
  std::vector<unsigned char> rebuilt(whole.header.totalLength);
  PiecesHeld held;

  std::vector<unsigned char> beyond = datagramOf(pieces[1]);
  // The message is 88 + 2000 = 2088 bytes long. This piece carries 1000 bytes, so from offset 1089
  // it would end at 2089, one byte past the buffer.
  reinterpret_cast<JxCommHeader*>(beyond.data())->pieceOffset = 88 + 1001;
  EXPECT_EQ(placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, beyond.data(),
                              static_cast<std::uint32_t>(beyond.size())),
            PIECE_DROPPED);
  EXPECT_EQ(held.held, 88u);  // the header of the first piece to arrive is kept

  std::vector<unsigned char> overHeader = datagramOf(pieces[0]);
  // An offset below 88 would let payload overwrite the header already placed in the buffer.
  reinterpret_cast<JxCommHeader*>(overHeader.data())->pieceOffset = 40;
  EXPECT_EQ(placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, overHeader.data(),
                              static_cast<std::uint32_t>(overHeader.size())),
            PIECE_DROPPED);
  // Sixty bytes cannot even hold a header, so the datagram is dropped whatever its fields say.
  EXPECT_EQ(placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, overHeader.data(), 60), PIECE_DROPPED);

  // The dropped pieces must not have marked any payload as held, or the genuine ones would be
  // refused here and the total never reached.
  for (int i = 0; i < 2; ++i) {
    std::vector<unsigned char> datagram = datagramOf(pieces[i]);
    placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, datagram.data(),
                      static_cast<std::uint32_t>(datagram.size()));
  }
  EXPECT_EQ(held.held, whole.header.totalLength);
  EXPECT_EQ(std::memcmp(rebuilt.data() + 88, whole.bytes.data(), whole.bytes.size()), 0);
}

// Bytes that came before are never counted again: a piece sent twice, or one that overlaps
// another by a byte, neither completes the message early nor overwrites what it holds.
TEST(MessagePieces, RepeatedBytesAreNotCountedTwice) {
  PartedMessage whole({3000});
  std::unique_ptr<MessagePiece[]> pieces;
  ASSERT_EQ(splitMessageIntoPieces(&whole.message, &pieces, 1000), 3u);
  // Offsets after the shift: the first row repeats 88 to 1087. The second moves piece 1 from 1088
  // to 1087, so only its first byte is already held, yet the whole piece is refused. The third
  // sends one byte at 588, inside the first piece.
  struct Row {
    const char* name;
    std::uint32_t piece;
    std::int32_t shift;  // moves the piece's offset
    std::uint32_t keep;  // bytes of its payload sent (0: all)
  } rows[] = {
      {"the first piece again", 0, 0, 0},
      {"the first piece's last byte and then some", 1, -1, 0},
      {"a single byte already held", 0, 500, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<unsigned char> rebuilt(whole.header.totalLength);
    PiecesHeld held;
    std::vector<unsigned char> first = datagramOf(pieces[0]);
    ASSERT_EQ(placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, first.data(),
                                static_cast<std::uint32_t>(first.size())),
              PIECE_HELD);
    std::vector<unsigned char> again = datagramOf(pieces[row.piece]);
    JxCommHeader* header = reinterpret_cast<JxCommHeader*>(again.data());
    header->pieceOffset = static_cast<std::uint32_t>(static_cast<std::int32_t>(header->pieceOffset) + row.shift);
    // Replaces the payload with a filler, so a repeated piece that was copied anyway would spoil
    // the final comparison.
    std::fill(again.begin() + 88, again.end(), 0xab);
    if (row.keep != 0) again.resize(88 + row.keep);
    EXPECT_EQ(placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, again.data(),
                                static_cast<std::uint32_t>(again.size())),
              PIECE_REPEATED);
    // Still just the header and the first 1000 bytes: the 999 new bytes in the second row were not
    // counted.
    EXPECT_EQ(held.held, 88u + 1000u);
    // The remaining genuine pieces must still be accepted, which shows that the refused one left
    // no mark on the ranges they fill.
    for (std::uint32_t i = 1; i < 3; ++i) {
      std::vector<unsigned char> datagram = datagramOf(pieces[i]);
      EXPECT_EQ(placeMessagePiece(rebuilt.data(), whole.header.totalLength, &held, datagram.data(),
                                  static_cast<std::uint32_t>(datagram.size())),
                i == 2 ? PIECE_COMPLETED : PIECE_HELD);
    }
    EXPECT_EQ(std::memcmp(rebuilt.data() + 88, whole.bytes.data(), whole.bytes.size()), 0);
  }
}

}  // namespace
