#pragma once

#include <cstdint>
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

enum PiecePlacement {
  PIECE_HELD,       // placed; more pieces are missing
  PIECE_COMPLETED,  // placed; the message is whole
  PIECE_DROPPED,    // its bytes would fall outside the message
};

// Places one received piece into `message`, a buffer of `totalLength` bytes (the total
// length of the first piece to arrive). `held` counts the bytes held; while it is 0 the
// piece's header becomes the message's header. When the bytes held reach the total, the
// message's piece count and index become 1, as if it had come whole.
PiecePlacement placeMessagePiece(unsigned char* message, std::uint32_t totalLength, std::uint32_t* held,
                                 const unsigned char* piece, std::uint32_t pieceSize);
