#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jxDaemon/common/CacheIdentity.h"
#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/OutboundMessage.h"

// The argument words and payloads of every daemon message, one codec shared by the
// translator and the daemon. Encoders build a complete header (every unused field 0, the
// descriptor slot -1) and add the payload parts to an OutboundMessage; decoders take a
// received datagram with its length and never read past it.

// Who a message comes from and which request it belongs to.
struct MessageOrigin {
  std::int32_t pid;
  ChannelStamp stamp;
  JxdRequestID requestID;  // 0 when no reply is expected
};

// The origin of a reply to `request`: the replier's pid, the request's stamp and ID.
MessageOrigin replyOrigin(const JxCommHeader& request, std::int32_t replierPid);

// Width and header offset of one value in the argument words.
struct ArgumentField {
  std::uint8_t offset;
  std::uint8_t width;  // 1, 4 or 8 bytes
};

// What follows the header of a message.
enum MessagePayload : std::uint8_t {
  PAYLOAD_NONE,
  PAYLOAD_CACHE_IDENTIFIER,             // one CacheIdentifier
  PAYLOAD_CACHE_IDENTIFIER_AND_HEADER,  // a CacheIdentifier, then a CacheHeader
  PAYLOAD_CACHE_HEADER_WHEN_FOUND,      // a CacheHeader when the found byte is set
  PAYLOAD_HINT_PAIRS,                   // {u32 type, u32 value} pairs, counted at 64
  PAYLOAD_CPU_LOADS,                    // i32 loads, counted at 56
  PAYLOAD_PEER,                         // peer packets: their own layout
  PAYLOAD_HEADER_LIST,                  // the daemon's header list: its own layout
};

// The layout of one message type.
struct MessageLayout {
  const char* name;
  std::uint32_t service;
  std::int32_t type;
  std::uint8_t fieldCount;
  ArgumentField fields[3];
  MessagePayload payload;
};

// The layout of a message type; null for a type that is not assigned.
const MessageLayout* findMessageLayout(std::int32_t type);

// Whether a message of type passes a descriptor (the arena's, the cache file's, one to
// deposit or one retrieved); a descriptor that comes with any other message is of no use.
bool messageCarriesDescriptor(std::int32_t type);

constexpr std::uint32_t MAX_MESSAGE_ARGUMENTS = 3;

// Builds a header of `type` for `origin` and stores `values` (as many as the layout has
// fields, in the layout's order; each cut to its field's width).
void encodeMessage(JxCommHeader* header, std::int32_t type, const MessageOrigin& origin, const std::uint64_t* values);

// Reads the argument values of a received message of `type` into `values`. False when the
// datagram is shorter than a header or is of another type.
bool decodeMessage(const unsigned char* datagram, std::size_t length, std::int32_t type, std::uint64_t* values);

// The header of a received datagram, copied out; false when it is shorter than a header.
bool readHeader(const unsigned char* datagram, std::size_t length, JxCommHeader* header);

// --- Registration and the process monitor.
void encodeHello(JxCommHeader* header, std::int32_t pid, ChannelStamp stamp);
void encodeGoodbye(JxCommHeader* header, std::int32_t pid, ChannelStamp stamp);
void encodeWatchProcessRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint32_t watchedPid);
void encodeWatchProcessNotice(JxCommHeader* header, std::int32_t daemonPid, std::int32_t departedPid);
bool decodeWatchProcessNotice(const unsigned char* datagram, std::size_t length, std::int32_t* departedPid);

// --- Block cache. The identifier records of the requests are the caller's and must live
// until the message is sent.
void encodeGetCacheFdRequest(OutboundMessage* message, const MessageOrigin& origin, const CacheIdentifier* identifier,
                             bool create, std::uint64_t newCacheSize);
void encodeGetHeaderRequest(OutboundMessage* message, const MessageOrigin& origin, const CacheIdentifier* identifier);
void encodeUpdateHeaderRequest(OutboundMessage* message, const MessageOrigin& origin, const CacheIdentifier* identifier,
                               const CacheHeader* header);
void encodeGetNewVersionRequest(OutboundMessage* message, const MessageOrigin& origin,
                                const CacheIdentifier* identifier);
void encodeRemoveCacheRequest(OutboundMessage* message, const MessageOrigin& origin, const CacheIdentifier* identifier);
// The identifier at the start of the payload of a block-cache request; false when the
// payload is too short.
bool decodeCacheIdentifier(const unsigned char* datagram, std::size_t length, CacheIdentifier* identifier);
// The identifier and the header of an update; false when the payload is too short.
bool decodeUpdateHeaderRequest(const unsigned char* datagram, std::size_t length, CacheIdentifier* identifier,
                               CacheHeader* header);

// Replies: the descriptor of GET_CACHE_FD_A travels in the header's descriptor slot.
void encodeGetCacheFdReply(JxCommHeader* header, const MessageOrigin& origin, bool success, int descriptor);
bool decodeGetCacheFdReply(const unsigned char* datagram, std::size_t length, int* descriptor);
// `found` with `cacheHeader` as payload; the header must live until the message is sent.
void encodeGetHeaderReply(OutboundMessage* message, const MessageOrigin& origin, const CacheHeader* cacheHeader);
// False when nothing was found or the found header is not all there.
bool decodeGetHeaderReply(const unsigned char* datagram, std::size_t length, CacheHeader* cacheHeader);
void encodeGetNewVersionReply(JxCommHeader* header, const MessageOrigin& origin, bool success, std::uint32_t version);
// False unless the success byte at 60 is set.
bool decodeGetNewVersionReply(const unsigned char* datagram, std::size_t length, std::uint32_t* version);
void encodeGetNextFreeAddressRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t programInode);
void encodeGetNextFreeAddressReply(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t address);
bool decodeGetNextFreeAddressReply(const unsigned char* datagram, std::size_t length, std::uint64_t* address);
void encodeIgnoreThisClient(JxCommHeader* header, const MessageOrigin& origin);
void encodeIgnoreThisClientReply(JxCommHeader* header, const MessageOrigin& origin, bool succeeded);
bool decodeIgnoreThisClientReply(const unsigned char* datagram, std::size_t length, bool* succeeded);

// --- Persistent hints.
struct HintPair {
  std::uint32_t type;
  std::uint32_t value;
};
static_assert(sizeof(HintPair) == 8);

void encodeGetHintsRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t programInode);
// The pairs are the caller's and must live until the message is sent; no part is added
// for an empty list.
void encodeGetHintsReply(OutboundMessage* message, const MessageOrigin& origin, const HintPair* pairs,
                         std::uint32_t count);
void encodeSetHintsRequest(OutboundMessage* message, const MessageOrigin& origin, std::uint64_t programInode,
                           const HintPair* pairs, std::uint32_t count);
// The pairs of a GET_HINTS_A or SET_HINTS_R; false when the count needs more pairs than
// the datagram holds.
bool decodeHintPairs(const unsigned char* datagram, std::size_t length, std::vector<HintPair>* pairs);

// --- CPU-load monitor.
void encodeCpuLoadListReply(OutboundMessage* message, const MessageOrigin& origin, const std::int32_t* loads,
                            std::int32_t count);
// False when the count is negative or needs more loads than the datagram holds.
bool decodeCpuLoadListReply(const unsigned char* datagram, std::size_t length, std::vector<std::int32_t>* loads);
void encodeCpuAndWatchReply(JxCommHeader* header, const MessageOrigin& origin, std::int32_t cpu);
bool decodeCpuAndWatchReply(const unsigned char* datagram, std::size_t length, std::int32_t* cpu);

// --- Shared arenas and the descriptor deposit (placeholders in the daemon).
struct ArenaReply {
  bool success;
  bool existed;
  int descriptor;
};
void encodeFindArenaRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t key, std::uint64_t size,
                            std::uint32_t threadId);
bool decodeFindArenaReply(const unsigned char* datagram, std::size_t length, ArenaReply* reply);
struct RetrievedDescriptor {
  int descriptor;
  std::uint32_t uid;
  std::uint32_t gid;
};
bool decodeRetrieveFdReply(const unsigned char* datagram, std::size_t length, RetrievedDescriptor* reply);
