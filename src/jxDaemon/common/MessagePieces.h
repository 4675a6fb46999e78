#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/OutboundMessage.h"

// Messages too long for one datagram travel in numbered pieces. Each piece is a datagram
// of its own: a copy of the message's header (piece index and payload offset set) and one
// slice of one payload part.

struct MessagePiece {
  MessagePiece() : header(), message(&header) {}
  JxCommHeader header;
  OutboundMessage message;
};

// Cuts every payload part of `message` into slices of at most `maxPieceData` bytes (a slice
// never spans two parts; an empty part gives none) and builds one piece per slice, each
// addressed like `message` and carrying the sender's credentials. Sets piece count, index 1
// and total length in the message's own header. Returns the number of pieces (0 without
// payload); `pieces` receives them in sending order.
std::uint32_t splitMessageIntoPieces(OutboundMessage* message, std::unique_ptr<MessagePiece[]>* pieces,
                                     std::uint32_t maxPieceData);

// The largest message a translator sends another. The longest are the replies that carry a
// whole generated /proc file of a process (the answer to an open), and of those smaps: per
// mapping a record of 266 bytes and the mapped file's name, for the 65530 mappings the
// kernel allows a process by default; at 1 KiB a record, 64 MiB. Environments (6 MiB at
// most, the kernel's limit on exec's strings) and listings (bounded at 1 MiB) stay below.
// A piece that announces more is not believed.
constexpr std::uint32_t LARGEST_PIECED_MESSAGE = 64u << 20;

// What has arrived of a message sent in pieces: the bytes held (the header's among them
// once a piece came) and the ranges of bytes placed, each from its start to its end,
// neighbours joined (one range for pieces that arrive in order; never more ranges than
// pieces arrived).
struct PiecesHeld {
  std::uint32_t held = 0;
  std::map<std::uint32_t, std::uint32_t> placed;
};

enum PiecePlacement {
  PIECE_HELD,       // placed; more pieces are missing
  PIECE_COMPLETED,  // placed; the message is whole
  PIECE_DROPPED,    // its bytes would fall outside the message
  PIECE_REPEATED,   // some of its bytes were placed before: dropped, nothing changed
};

// Places one received piece into `message`, a buffer of `totalLength` bytes (the total
// length of the first piece to arrive). `pieces` tells what arrived before; while nothing
// has, the piece's header becomes the message's header. A byte is placed once: a piece
// that repeats bytes already held (a piece sent twice, or one overlapping another) is
// dropped whole. When the bytes held reach the total, the message's piece count and index
// become 1, as if it had come whole.
PiecePlacement placeMessagePiece(unsigned char* message, std::uint32_t totalLength, PiecesHeld* pieces,
                                 const unsigned char* piece, std::uint32_t pieceSize);
