/*
 * Translates between typed values and the datagrams that translator and daemon exchange. A table
 * gives each message type its service and the place and width of its arguments; encodeMessage and
 * decodeMessage walk that table, and the named functions below wrap them for single messages.
 * Larger records travel as payload straight after the header, and a descriptor travels in the
 * header's own field. Encoders treat an unknown type as an internal error, while decoders check
 * lengths and return false, since their input comes from another process.
 */
#include "jxDaemon/common/DaemonMessages.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"

namespace {

// Each name gives the width in bits and then the byte offset within the header: U8_60 is one byte
// at offset 60, U32_60 four bytes at the same place.
constexpr ArgumentField U8_56{56, 1}, U8_60{60, 1}, U8_64{64, 1}, U8_65{65, 1};
constexpr ArgumentField U32_56{56, 4}, U32_60{60, 4}, U32_64{64, 4}, U32_72{72, 4};
constexpr ArgumentField U64_56{56, 8}, U64_64{64, 8};

// The order of the fields in a row is the order of the values array, whatever their offsets: in
// QSMSG_GET_HINTS_A the count at offset 64 is values[0]. The payload kind is not enforced by
// encodeMessage or decodeMessage; the functions that add or read a payload handle its size
// themselves. Changing a row changes the wire format for both sides.
const MessageLayout messageLayouts[] = {
    {"QSMSG_GOODBYE", SERVICE_GOODBYE, QSMSG_GOODBYE, 0, {}, PAYLOAD_NONE},
    {"QSMSG_HELLO_R", SERVICE_HELLO, QSMSG_HELLO_R, 0, {}, PAYLOAD_NONE},
    {"QSMSG_FIND_ARENA_R", SERVICE_SHARED_ARENAS, QSMSG_FIND_ARENA_R, 3, {U64_56, U64_64, U32_72}, PAYLOAD_NONE},
    {"QSMSG_FIND_ARENA_A", SERVICE_SHARED_ARENAS, QSMSG_FIND_ARENA_A, 2, {U8_64, U8_65}, PAYLOAD_NONE},
    {"QSMSG_WATCH_PROCESS_R", SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_R, 1, {U32_56}, PAYLOAD_NONE},
    {"QSMSG_WATCH_PROCESS_A", SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_A, 1, {U32_56}, PAYLOAD_NONE},
    {"QSMSG_SBC_OBSOLETE_15", SERVICE_BLOCK_CACHE, QSMSG_SBC_OBSOLETE_15, 0, {}, PAYLOAD_NONE},
    {"QSMSG_SBC_GET_CACHE_FD_R",
     SERVICE_BLOCK_CACHE,
     QSMSG_SBC_GET_CACHE_FD_R,
     2,
     {U8_56, U64_64},
     PAYLOAD_CACHE_IDENTIFIER},
    {"QSMSG_SBC_GET_CACHE_FD_A", SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_CACHE_FD_A, 1, {U8_56}, PAYLOAD_NONE},
    {"QSMSG_SBC_REMOVE_CACHE_R", SERVICE_BLOCK_CACHE, QSMSG_SBC_REMOVE_CACHE_R, 0, {}, PAYLOAD_CACHE_IDENTIFIER},
    {"QSMSG_SBC_OBSOLETE_21", SERVICE_BLOCK_CACHE, QSMSG_SBC_OBSOLETE_21, 0, {}, PAYLOAD_NONE},
    {"QSMSG_SBC_OBSOLETE_23", SERVICE_BLOCK_CACHE, QSMSG_SBC_OBSOLETE_23, 0, {}, PAYLOAD_NONE},
    {"QSMSG_SBC_GET_HEADER_R", SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_HEADER_R, 0, {}, PAYLOAD_CACHE_IDENTIFIER},
    {"QSMSG_SBC_GET_HEADER_A",
     SERVICE_BLOCK_CACHE,
     QSMSG_SBC_GET_HEADER_A,
     1,
     {U8_56},
     PAYLOAD_CACHE_HEADER_WHEN_FOUND},
    {"QSMSG_SBC_UPDATE_HEADER_R",
     SERVICE_BLOCK_CACHE,
     QSMSG_SBC_UPDATE_HEADER_R,
     0,
     {},
     PAYLOAD_CACHE_IDENTIFIER_AND_HEADER},
    {"QSMSG_SBC_GET_NEW_VERSION_R", SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_NEW_VERSION_R, 0, {}, PAYLOAD_CACHE_IDENTIFIER},
    {"QSMSG_SBC_GET_NEW_VERSION_A", SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_NEW_VERSION_A, 2, {U32_56, U8_60}, PAYLOAD_NONE},
    {"QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R",
     SERVICE_BLOCK_CACHE,
     QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R,
     1,
     {U64_56},
     PAYLOAD_NONE},
    {"QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A",
     SERVICE_BLOCK_CACHE,
     QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A,
     1,
     {U64_56},
     PAYLOAD_NONE},
    {"QSMSG_SBC_DECLINED", SERVICE_BLOCK_CACHE, QSMSG_SBC_DECLINED, 0, {}, PAYLOAD_NONE},
    {"QSMSG_SBC_IGNORE_THIS_CLIENT", SERVICE_BLOCK_CACHE, QSMSG_SBC_IGNORE_THIS_CLIENT, 0, {}, PAYLOAD_NONE},
    {"QSMSG_SBC_IGNORE_THIS_CLIENT_A", SERVICE_BLOCK_CACHE, QSMSG_SBC_IGNORE_THIS_CLIENT_A, 1, {U8_56}, PAYLOAD_NONE},
    {"QSMSG_SBC_LIST_HEADERS_R", SERVICE_BLOCK_CACHE, QSMSG_SBC_LIST_HEADERS_R, 0, {}, PAYLOAD_NONE},
    {"QSMSG_SBC_LIST_HEADERS_A", SERVICE_BLOCK_CACHE, QSMSG_SBC_LIST_HEADERS_A, 1, {U32_56}, PAYLOAD_HEADER_LIST},
    {"QSMSG_DATA_REQ", SERVICE_PEER_DATA, QSMSG_DATA_REQ, 3, {U32_56, U32_60, U32_64}, PAYLOAD_PEER},
    {"QSMSG_DATA_A", SERVICE_PEER_DATA, QSMSG_DATA_A, 3, {U32_56, U32_60, U32_64}, PAYLOAD_PEER},
    {"QSMSG_DEPOSIT_FD_R", SERVICE_DESCRIPTOR_DEPOSIT, QSMSG_DEPOSIT_FD_R, 2, {U64_56, U64_64}, PAYLOAD_NONE},
    {"QSMSG_RETRIEVE_FD_R", SERVICE_DESCRIPTOR_DEPOSIT, QSMSG_RETRIEVE_FD_R, 2, {U64_56, U64_64}, PAYLOAD_NONE},
    {"QSMSG_RETRIEVE_FD_A", SERVICE_DESCRIPTOR_DEPOSIT, QSMSG_RETRIEVE_FD_A, 2, {U32_56, U32_60}, PAYLOAD_NONE},
    {"QSMSG_CAN_RETRIEVE_FD_R", SERVICE_DESCRIPTOR_DEPOSIT, QSMSG_CAN_RETRIEVE_FD_R, 2, {U64_56, U64_64}, PAYLOAD_NONE},
    {"QSMSG_CAN_RETRIEVE_FD_A", SERVICE_DESCRIPTOR_DEPOSIT, QSMSG_CAN_RETRIEVE_FD_A, 1, {U8_56}, PAYLOAD_NONE},
    {"QSMSG_CPU_LOAD_LIST_R", SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_LOAD_LIST_R, 0, {}, PAYLOAD_NONE},
    {"QSMSG_CPU_LOAD_LIST_A", SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_LOAD_LIST_A, 1, {U32_56}, PAYLOAD_CPU_LOADS},
    {"QSMSG_CPU_AND_WATCH_R", SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_AND_WATCH_R, 0, {}, PAYLOAD_NONE},
    {"QSMSG_CPU_AND_WATCH_A", SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_AND_WATCH_A, 1, {U32_56}, PAYLOAD_NONE},
    {"QSMSG_ALERT_HIGH_CPU_LOAD", SERVICE_CPU_LOAD_MONITOR, QSMSG_ALERT_HIGH_CPU_LOAD, 0, {}, PAYLOAD_NONE},
    {"QSMSG_END_CPU_LOAD_WATCH", SERVICE_CPU_LOAD_MONITOR, QSMSG_END_CPU_LOAD_WATCH, 0, {}, PAYLOAD_NONE},
    {"QSMSG_DISABLE_AFFINITY_MODE_R",
     SERVICE_CPU_LOAD_MONITOR,
     QSMSG_DISABLE_AFFINITY_MODE_R,
     1,
     {U32_56},
     PAYLOAD_NONE},
    {"QSMSG_DISABLE_AFFINITY_MODE_A", SERVICE_CPU_LOAD_MONITOR, QSMSG_DISABLE_AFFINITY_MODE_A, 0, {}, PAYLOAD_NONE},
    {"QSMSG_GET_HINTS_R", SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 1, {U64_56}, PAYLOAD_NONE},
    {"QSMSG_GET_HINTS_A", SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_A, 1, {U32_64}, PAYLOAD_HINT_PAIRS},
    {"QSMSG_SET_HINTS_R", SERVICE_PERSISTENT_HINTS, QSMSG_SET_HINTS_R, 2, {U64_56, U32_64}, PAYLOAD_HINT_PAIRS},
    {"QSMSG_POKE", SERVICE_POKE, QSMSG_POKE, 1, {U32_56}, PAYLOAD_NONE},
};

// For encoding, where the type is chosen by our own code, so a missing row is an internal error.
// Decoding uses findMessageLayout directly and can refuse the message instead.
const MessageLayout& layoutOf(std::int32_t type) {
  const MessageLayout* layout = findMessageLayout(type);
  if (layout == nullptr) reportInternalError("no layout for message type %d", static_cast<int>(type));
  return *layout;
}

// Header and arguments of a message of `type` whose values are all given.
void encodeWith(JxCommHeader* header, std::int32_t type, const MessageOrigin& origin,
                std::initializer_list<std::uint64_t> values) {
  // Starts zeroed, so an argument left out of the list is encoded as 0. The list must hold at most
  // MAX_MESSAGE_ARGUMENTS values, as the copy loop does not check, and must follow the field order
  // of the type's row.
  std::uint64_t array[MAX_MESSAGE_ARGUMENTS] = {};
  std::size_t index = 0;
  for (std::uint64_t value : values) array[index++] = value;
  encodeMessage(header, type, origin, array);
}

// Decodes the arguments of `type` into `values`; false for a short or foreign datagram.
bool decodeWith(const unsigned char* datagram, std::size_t length, std::int32_t type,
                std::uint64_t (&values)[MAX_MESSAGE_ARGUMENTS]) {
  return decodeMessage(datagram, length, type, values);
}

}  // namespace

// A reply repeats the stamp and request number of the request it answers, while the pid is the
// replier's own.
MessageOrigin replyOrigin(const JxCommHeader& request, std::int32_t replierPid) {
  return MessageOrigin{replierPid, request.stamp(), request.requestID};
}

// A linear search that returns the first row with this type, or null when there is none. The
// pointer refers to the static table and must not be released.
const MessageLayout* findMessageLayout(std::int32_t type) {
  for (const MessageLayout& layout : messageLayouts) {
    if (layout.type == type) return &layout;
  }
  return nullptr;
}

// This list is separate from the layout table, so a new message that passes a descriptor must be
// added here as well as there. Note that QSMSG_DEPOSIT_FD_R is a request, while the other three
// are replies.
bool messageCarriesDescriptor(std::int32_t type) {
  return type == QSMSG_FIND_ARENA_A || type == QSMSG_SBC_GET_CACHE_FD_A || type == QSMSG_DEPOSIT_FD_R ||
         type == QSMSG_RETRIEVE_FD_A;
}

// The values array needs at least as many entries as the row has fields. Values wider than their
// field lose their upper bits: 0x100000001 in a four-byte field is stored as 1.
void encodeMessage(JxCommHeader* header, std::int32_t type, const MessageOrigin& origin, const std::uint64_t* values) {
  const MessageLayout& layout = layoutOf(type);
  header->initialise(layout.service, type, origin.pid, origin.stamp, origin.requestID);
  for (std::uint8_t i = 0; i < layout.fieldCount; ++i) {
    const ArgumentField& field = layout.fields[i];
    switch (field.width) {
      case 1:
        header->putU8(field.offset, static_cast<std::uint8_t>(values[i]));
        break;
      case 4:
        header->putU32(field.offset, static_cast<std::uint32_t>(values[i]));
        break;
      default:
        header->putU64(field.offset, values[i]);
        break;
    }
  }
}

// Copies the header out instead of casting the pointer, so the datagram need not be aligned. Bytes
// past the header are ignored, and on false the output is left untouched.
bool readHeader(const unsigned char* datagram, std::size_t length, JxCommHeader* header) {
  if (datagram == nullptr || length < JX_HEADER_SIZE) return false;
  std::memcpy(static_cast<void*>(header), datagram, JX_HEADER_SIZE);
  return true;
}

// Fills as many entries of values as the row has fields and leaves the rest as they were, so
// callers must not read beyond the fields of their type. Narrow fields are zero-extended; signed
// arguments have to be cast back by the caller. Payload length is not checked here.
bool decodeMessage(const unsigned char* datagram, std::size_t length, std::int32_t type, std::uint64_t* values) {
  JxCommHeader header;
  if (!readHeader(datagram, length, &header) || header.type != type) return false;
  const MessageLayout* layout = findMessageLayout(type);
  if (layout == nullptr) return false;
  for (std::uint8_t i = 0; i < layout->fieldCount; ++i) {
    const ArgumentField& field = layout->fields[i];
    switch (field.width) {
      case 1:
        values[i] = header.getU8(field.offset);
        break;
      case 4:
        values[i] = header.getU32(field.offset);
        break;
      default:
        values[i] = header.getU64(field.offset);
        break;
    }
  }
  return true;
}

// Uses request number 0, as encodeGoodbye and the process departure notice do; the layout has no
// arguments.
void encodeHello(JxCommHeader* header, std::int32_t pid, ChannelStamp stamp) {
  encodeWith(header, QSMSG_HELLO_R, MessageOrigin{pid, stamp, 0}, {});
}

void encodeGoodbye(JxCommHeader* header, std::int32_t pid, ChannelStamp stamp) {
  encodeWith(header, QSMSG_GOODBYE, MessageOrigin{pid, stamp, 0}, {});
}

void encodeWatchProcessRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint32_t watchedPid) {
  encodeWith(header, QSMSG_WATCH_PROCESS_R, origin, {watchedPid});
}

// Sent under DAEMON_STAMP with request number 0 instead of echoing a request's origin. The pid
// passes through an unsigned 32-bit cast, which the list of unsigned values needs, and
// decodeWatchProcessNotice casts it back to signed.
void encodeWatchProcessNotice(JxCommHeader* header, std::int32_t daemonPid, std::int32_t departedPid) {
  encodeWith(header, QSMSG_WATCH_PROCESS_A, MessageOrigin{daemonPid, DAEMON_STAMP, 0},
             {static_cast<std::uint32_t>(departedPid)});
}

// On false, departedPid keeps its former value.
bool decodeWatchProcessNotice(const unsigned char* datagram, std::size_t length, std::int32_t* departedPid) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  if (!decodeWith(datagram, length, QSMSG_WATCH_PROCESS_A, values)) return false;
  *departedPid = static_cast<std::int32_t>(values[0]);
  return true;
}

// The create flag goes to the byte at offset 56 and the size to the eight bytes at offset 64. The
// 432-byte identifier follows the header, where decodeCacheIdentifier expects it.
void encodeGetCacheFdRequest(OutboundMessage* message, const MessageOrigin& origin, const CacheIdentifier* identifier,
                             bool create, std::uint64_t newCacheSize) {
  encodeWith(message->header(), QSMSG_SBC_GET_CACHE_FD_R, origin, {create ? 1u : 0u, newCacheSize});
  message->addPayload(identifier, sizeof *identifier);
}

void encodeGetHeaderRequest(OutboundMessage* message, const MessageOrigin& origin, const CacheIdentifier* identifier) {
  encodeWith(message->header(), QSMSG_SBC_GET_HEADER_R, origin, {});
  message->addPayload(identifier, sizeof *identifier);
}

// The identifier must be added before the cache header, because decodeUpdateHeaderRequest finds
// the second record by skipping the first. The payload is 432 + 26808 = 27240 bytes.
void encodeUpdateHeaderRequest(OutboundMessage* message, const MessageOrigin& origin, const CacheIdentifier* identifier,
                               const CacheHeader* header) {
  encodeWith(message->header(), QSMSG_SBC_UPDATE_HEADER_R, origin, {});
  message->addPayload(identifier, sizeof *identifier);
  message->addPayload(header, sizeof *header);
}

void encodeGetNewVersionRequest(OutboundMessage* message, const MessageOrigin& origin,
                                const CacheIdentifier* identifier) {
  encodeWith(message->header(), QSMSG_SBC_GET_NEW_VERSION_R, origin, {});
  message->addPayload(identifier, sizeof *identifier);
}

void encodeRemoveCacheRequest(OutboundMessage* message, const MessageOrigin& origin,
                              const CacheIdentifier* identifier) {
  encodeWith(message->header(), QSMSG_SBC_REMOVE_CACHE_R, origin, {});
  message->addPayload(identifier, sizeof *identifier);
}

// Checks length but not message type, so the caller must already know that the datagram leads with
// an identifier. Extra bytes are accepted, which lets it read the front of an update request too.
bool decodeCacheIdentifier(const unsigned char* datagram, std::size_t length, CacheIdentifier* identifier) {
  if (datagram == nullptr || length < JX_HEADER_SIZE + sizeof *identifier) return false;
  std::memcpy(static_cast<void*>(identifier), datagram + JX_HEADER_SIZE, sizeof *identifier);
  return true;
}

// Needs both complete records before it copies either one, so a short datagram leaves both outputs
// unchanged. The type is the caller's to check, as in decodeCacheIdentifier.
bool decodeUpdateHeaderRequest(const unsigned char* datagram, std::size_t length, CacheIdentifier* identifier,
                               CacheHeader* header) {
  if (datagram == nullptr || length < JX_HEADER_SIZE + sizeof *identifier + sizeof *header) return false;
  std::memcpy(static_cast<void*>(identifier), datagram + JX_HEADER_SIZE, sizeof *identifier);
  std::memcpy(static_cast<void*>(header), datagram + JX_HEADER_SIZE + sizeof *identifier, sizeof *header);
  return true;
}

// The descriptor is not one of the table's arguments, so it is set separately, after the header
// has been filled in.
void encodeGetCacheFdReply(JxCommHeader* header, const MessageOrigin& origin, bool success, int descriptor) {
  encodeWith(header, QSMSG_SBC_GET_CACHE_FD_A, origin, {success ? 1u : 0u});
  header->descriptor = descriptor;
}

// False covers both a malformed reply and a well-formed one that reports failure; the caller
// cannot tell them apart.
bool decodeGetCacheFdReply(const unsigned char* datagram, std::size_t length, int* descriptor) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  JxCommHeader header;
  if (!decodeWith(datagram, length, QSMSG_SBC_GET_CACHE_FD_A, values) || values[0] == 0) return false;
  // The result can be ignored because decodeWith has already accepted the same pointer and length.
  readHeader(datagram, length, &header);
  *descriptor = header.descriptor;
  return true;
}

// A null cacheHeader means not found: the flag is 0 and the message ends after its header, with no
// payload.
void encodeGetHeaderReply(OutboundMessage* message, const MessageOrigin& origin, const CacheHeader* cacheHeader) {
  encodeWith(message->header(), QSMSG_SBC_GET_HEADER_A, origin, {cacheHeader != nullptr ? 1u : 0u});
  if (cacheHeader != nullptr) message->addPayload(cacheHeader, sizeof *cacheHeader);
}

bool decodeGetHeaderReply(const unsigned char* datagram, std::size_t length, CacheHeader* cacheHeader) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  // The flag is tested before the payload length because a not-found reply is legitimately just a
  // header. Either way the result is false and cacheHeader is not written.
  if (!decodeWith(datagram, length, QSMSG_SBC_GET_HEADER_A, values) || values[0] == 0) return false;
  if (length < JX_HEADER_SIZE + sizeof *cacheHeader) return false;
  std::memcpy(static_cast<void*>(cacheHeader), datagram + JX_HEADER_SIZE, sizeof *cacheHeader);
  return true;
}

// The version comes first in the list because the row puts the four-byte field at 56 before the
// success byte at 60; decodeGetNewVersionReply therefore tests values[1], not values[0].
void encodeGetNewVersionReply(JxCommHeader* header, const MessageOrigin& origin, bool success, std::uint32_t version) {
  encodeWith(header, QSMSG_SBC_GET_NEW_VERSION_A, origin, {version, success ? 1u : 0u});
}

bool decodeGetNewVersionReply(const unsigned char* datagram, std::size_t length, std::uint32_t* version) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  if (!decodeWith(datagram, length, QSMSG_SBC_GET_NEW_VERSION_A, values) || values[1] == 0) return false;
  *version = static_cast<std::uint32_t>(values[0]);
  return true;
}

// Request and reply use the same eight bytes at offset 56, holding the inode on the way out and
// the address on the way back. The message type tells which it is.
void encodeGetNextFreeAddressRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t programInode) {
  encodeWith(header, QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R, origin, {programInode});
}

void encodeGetNextFreeAddressReply(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t address) {
  encodeWith(header, QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A, origin, {address});
}

// The reply has no success flag, so an address of 0 is also returned with true and is left for the
// caller to interpret.
bool decodeGetNextFreeAddressReply(const unsigned char* datagram, std::size_t length, std::uint64_t* address) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  if (!decodeWith(datagram, length, QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A, values)) return false;
  *address = values[0];
  return true;
}

void encodeIgnoreThisClient(JxCommHeader* header, const MessageOrigin& origin) {
  encodeWith(header, QSMSG_SBC_IGNORE_THIS_CLIENT, origin, {});
}

void encodeIgnoreThisClientReply(JxCommHeader* header, const MessageOrigin& origin, bool succeeded) {
  encodeWith(header, QSMSG_SBC_IGNORE_THIS_CLIENT_A, origin, {succeeded ? 1u : 0u});
}

// The return value says whether the reply could be read, and succeeded holds the answer it
// carried. A refusal thus gives true with *succeeded false, unlike the cache descriptor and header
// replies.
bool decodeIgnoreThisClientReply(const unsigned char* datagram, std::size_t length, bool* succeeded) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  if (!decodeWith(datagram, length, QSMSG_SBC_IGNORE_THIS_CLIENT_A, values)) return false;
  *succeeded = values[0] != 0;
  return true;
}

void encodeGetHintsRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t programInode) {
  encodeWith(header, QSMSG_GET_HINTS_R, origin, {programInode});
}

// With count 0 nothing is attached and pairs is not used, so it may then be null. The count sits
// at offset 64, the same place as in the set request, which lets decodeHintPairs serve both
// messages.
void encodeGetHintsReply(OutboundMessage* message, const MessageOrigin& origin, const HintPair* pairs,
                         std::uint32_t count) {
  encodeWith(message->header(), QSMSG_GET_HINTS_A, origin, {count});
  if (count != 0) message->addPayload(pairs, count * sizeof *pairs);
}

void encodeSetHintsRequest(OutboundMessage* message, const MessageOrigin& origin, std::uint64_t programInode,
                           const HintPair* pairs, std::uint32_t count) {
  encodeWith(message->header(), QSMSG_SET_HINTS_R, origin, {programInode, count});
  if (count != 0) message->addPayload(pairs, count * sizeof *pairs);
}

// Accepts the reply to a get and the request to set, since both keep the count in the same word
// and the pairs right after the header. The vector's old contents are replaced on success and kept
// on false.
bool decodeHintPairs(const unsigned char* datagram, std::size_t length, std::vector<HintPair>* pairs) {
  JxCommHeader header;
  if (!readHeader(datagram, length, &header)) return false;
  if (header.type != QSMSG_GET_HINTS_A && header.type != QSMSG_SET_HINTS_R) return false;
  std::uint64_t count = header.getU32(JX_ARGUMENT_WORD1);
  // The announced count is checked against the bytes that really arrived before it sizes the
  // vector, so a false count cannot cause a huge allocation or a read past the datagram. The
  // subtraction cannot wrap, as readHeader has ensured a full header.
  if (count > (length - JX_HEADER_SIZE) / sizeof(HintPair)) return false;
  pairs->resize(count);
  if (count != 0) std::memcpy(pairs->data(), datagram + JX_HEADER_SIZE, count * sizeof(HintPair));
  return true;
}

// A count of 0 or less attaches no loads, yet the number itself is still sent. A count of -1 goes
// out as 0xFFFFFFFF, reads back as -1 and makes decodeCpuLoadListReply return false.
void encodeCpuLoadListReply(OutboundMessage* message, const MessageOrigin& origin, const std::int32_t* loads,
                            std::int32_t count) {
  encodeWith(message->header(), QSMSG_CPU_LOAD_LIST_A, origin, {static_cast<std::uint32_t>(count)});
  if (count > 0) message->addPayload(loads, static_cast<std::uint32_t>(count) * sizeof *loads);
}

bool decodeCpuLoadListReply(const unsigned char* datagram, std::size_t length, std::vector<std::int32_t>* loads) {
  JxCommHeader header;
  if (!readHeader(datagram, length, &header) || header.type != QSMSG_CPU_LOAD_LIST_A) return false;
  std::int32_t count = header.getI32(JX_ARGUMENT_WORD0);
  // Negative counts are refused first, then the count is limited by the payload: 40 bytes after
  // the header allow up to 10 loads, so a count of 11 returns false and leaves the vector alone.
  // Surplus bytes are tolerated.
  if (count < 0 || static_cast<std::uint64_t>(count) > (length - JX_HEADER_SIZE) / sizeof(std::int32_t)) return false;
  loads->resize(static_cast<std::size_t>(count));
  if (count != 0) std::memcpy(loads->data(), datagram + JX_HEADER_SIZE, count * sizeof(std::int32_t));
  return true;
}

// The signed number keeps its bits through the unsigned field, so -1 survives the round trip to
// decodeCpuAndWatchReply.
void encodeCpuAndWatchReply(JxCommHeader* header, const MessageOrigin& origin, std::int32_t cpu) {
  encodeWith(header, QSMSG_CPU_AND_WATCH_A, origin, {static_cast<std::uint32_t>(cpu)});
}

bool decodeCpuAndWatchReply(const unsigned char* datagram, std::size_t length, std::int32_t* cpu) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  if (!decodeWith(datagram, length, QSMSG_CPU_AND_WATCH_A, values)) return false;
  *cpu = static_cast<std::int32_t>(values[0]);
  return true;
}

// The size sent is 16 bytes larger than the one given, so 4096 goes out as 4112; callers must not
// add those bytes themselves.
void encodeFindArenaRequest(JxCommHeader* header, const MessageOrigin& origin, std::uint64_t key, std::uint64_t size,
                            std::uint32_t threadId) {
  encodeWith(header, QSMSG_FIND_ARENA_R, origin, {key, size + 16, threadId});
}

// True means that the reply was readable, not that an arena was found. The descriptor is copied
// whatever the flags say, so callers must look at reply->success before using it.
bool decodeFindArenaReply(const unsigned char* datagram, std::size_t length, ArenaReply* reply) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  JxCommHeader header;
  if (!decodeWith(datagram, length, QSMSG_FIND_ARENA_A, values)) return false;
  readHeader(datagram, length, &header);
  reply->success = values[0] != 0;
  reply->existed = values[1] != 0;
  reply->descriptor = header.descriptor;
  return true;
}

// There is no success flag to test, so true again means a readable reply. The two arguments are
// the uid and gid, in that order, and the descriptor comes from the header field.
bool decodeRetrieveFdReply(const unsigned char* datagram, std::size_t length, RetrievedDescriptor* reply) {
  std::uint64_t values[MAX_MESSAGE_ARGUMENTS];
  JxCommHeader header;
  if (!decodeWith(datagram, length, QSMSG_RETRIEVE_FD_A, values)) return false;
  readHeader(datagram, length, &header);
  reply->descriptor = header.descriptor;
  reply->uid = static_cast<std::uint32_t>(values[0]);
  reply->gid = static_cast<std::uint32_t>(values[1]);
  return true;
}
