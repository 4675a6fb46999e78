/*
 * Cuts a long message into datagram-sized pieces and puts received pieces back together in one
 * buffer. Both directions rely on the piece offset, which counts from the start of the whole
 * message, header included, so pieces can arrive in any order. The receiver records the ranges
 * already filled and counts the bytes held; the message is whole when that count reaches the total
 * length.
 */
#include "jxDaemon/common/MessagePieces.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "errorManager/jx/common/Report.h"

std::uint32_t splitMessageIntoPieces(OutboundMessage* message, std::unique_ptr<MessagePiece[]>* pieces,
                                     std::uint32_t maxPieceData) {
  if (maxPieceData == 0) reportInternalError("message pieces of 0 bytes");
  std::uint32_t count = 0;
  for (std::uint32_t part = 1; part < message->iovecCount; ++part) {
    std::size_t length = message->iovecs[part].iov_len;
    // Rounds up, so 2500 bytes at 1000 a piece give 3 pieces and an empty part gives 0. The loop
    // below must produce exactly this many.
    count += static_cast<std::uint32_t>((length + maxPieceData - 1) / maxPieceData);
  }
  JxCommHeader* header = message->header();
  // Set before the pieces are built, because each piece copies these values from this header.
  header->pieceCount = count;
  header->pieceIndex = 1;
  header->totalLength = message->totalLength;
  pieces->reset();
  if (count == 0) return 0;
  pieces->reset(new (std::nothrow) MessagePiece[count]);
  if (*pieces == nullptr) reportInternalError("Failed to allocate memory");

  const sockaddr_un* destination = static_cast<const sockaddr_un*>(message->messageHeader.msg_name);
  std::uint32_t index = 0;
  // Runs on across the parts: parts of 2500 and 100 bytes cut at 1000 give offsets 88, 1088, 2088
  // and 2588.
  std::uint32_t offset = JX_HEADER_SIZE;
  for (std::uint32_t part = 1; part < message->iovecCount; ++part) {
    const unsigned char* data = static_cast<const unsigned char*>(message->iovecs[part].iov_base);
    std::size_t remaining = message->iovecs[part].iov_len;
    while (remaining > 0) {
      std::uint32_t slice = remaining < maxPieceData ? static_cast<std::uint32_t>(remaining) : maxPieceData;
      MessagePiece& piece = (*pieces)[index];
      std::memcpy(&piece.header, header, JX_PIECE_HEADER_COPY);
      piece.header.pieceIndex = index + 1;
      piece.header.pieceOffset = offset;
      piece.message.setDestination(destination);
      piece.message.addCredentials();
      // The slice is not copied, so the original payload must outlive the pieces.
      piece.message.addPayload(data, slice);
      data += slice;
      remaining -= slice;
      offset += slice;
      ++index;
    }
  }
  return count;
}

namespace {

// Marks [from, to) placed, joined to the ranges it touches; false when any of its bytes
// was placed before.
bool markPlaced(std::map<std::uint32_t, std::uint32_t>* placed, std::uint32_t from, std::uint32_t to) {
  // The stored ranges are disjoint, so only the nearest neighbour on each side can overlap the new
  // one.
  auto after = placed->lower_bound(from);
  if (after != placed->end() && after->first < to) return false;
  auto before = after == placed->begin() ? placed->end() : std::prev(after);
  if (before != placed->end() && before->second > from) return false;
  // Filling 100 to 200 between 88 to 100 and 200 to 300 first takes over the right range, then
  // extends the left one, leaving a single range 88 to 300.
  if (after != placed->end() && after->first == to) {
    to = after->second;
    placed->erase(after);
  }
  if (before != placed->end() && before->second == from) {
    before->second = to;
  } else {
    placed->emplace(from, to);
  }
  return true;
}

}  // namespace

PiecePlacement placeMessagePiece(unsigned char* message, std::uint32_t totalLength, PiecesHeld* pieces,
                                 const unsigned char* piece, std::uint32_t pieceSize) {
  if (pieceSize < JX_HEADER_SIZE || totalLength < JX_HEADER_SIZE) return PIECE_DROPPED;
  if (pieces->held == 0) {
    std::memcpy(message, piece, JX_HEADER_SIZE);
    pieces->held = JX_HEADER_SIZE;
  }
  JxCommHeader pieceHeader;
  std::memcpy(&pieceHeader, piece, sizeof pieceHeader);
  std::uint32_t payload = pieceSize - JX_HEADER_SIZE;
  // Added in 64 bits because a 32-bit sum could wrap: offset 4294967290 plus 10 bytes would give 4
  // and pass the check against the total.
  std::uint64_t end = static_cast<std::uint64_t>(pieceHeader.pieceOffset) + payload;
  // A piece may neither overwrite the header nor reach past the end.
  if (pieceHeader.pieceOffset < JX_HEADER_SIZE || end > totalLength) return PIECE_DROPPED;
  if (payload != 0 && !markPlaced(&pieces->placed, pieceHeader.pieceOffset, static_cast<std::uint32_t>(end)))
    return PIECE_REPEATED;
  std::memcpy(message + pieceHeader.pieceOffset, piece + JX_HEADER_SIZE, payload);
  // Counting is enough to detect completion only because repeated bytes were turned away above. An
  // empty payload is never recorded as a range, since a later piece starting at the same offset
  // would then look repeated.
  pieces->held += payload;
  if (pieces->held != totalLength) return PIECE_HELD;
  const std::uint32_t one = 1;
  std::memcpy(message + offsetof(JxCommHeader, pieceCount), &one, sizeof one);
  std::memcpy(message + offsetof(JxCommHeader, pieceIndex), &one, sizeof one);
  return PIECE_COMPLETED;
}
