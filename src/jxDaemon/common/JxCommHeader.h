#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 88-byte header that starts every datagram between translator processes and the
// daemon. Every integer is in the machine's own byte order: both ends run on one machine.

// The protocol version both ends speak.
constexpr std::uint32_t JX_API_VERSION = 4;

// Size of the whole header, and of the part that message pieces copy.
constexpr std::uint32_t JX_HEADER_SIZE = 88;
constexpr std::uint32_t JX_PIECE_HEADER_COPY = 84;

// Address length every sender passes (the size of sockaddr_un).
constexpr unsigned int JX_SOCKET_ADDRESS_LENGTH = 110;

// The service a message belongs to.
enum DaemonServiceType : std::uint32_t {
  SERVICE_SHARED_ARENAS = 0,  // placeholder in the daemon
  SERVICE_PROCESS_MONITOR = 1,
  SERVICE_BLOCK_CACHE = 2,
  SERVICE_DESCRIPTOR_DEPOSIT = 3,  // placeholder in the daemon
  SERVICE_CPU_LOAD_MONITOR = 4,
  SERVICE_PERSISTENT_HINTS = 5,
  SERVICE_UNUSED_6 = 6,  // placeholder in the daemon
  SERVICE_HELLO = 1000,
  SERVICE_GOODBYE = 1001,
  DAEMON_EXEC_DATA = 2000,
  SERVICE_PEER_DATA = 3000,
  SERVICE_POKE = 3001,
  SERVICE_UNSET = 4000,  // a reply whose sender never set the service
};

// Number of daemon service slots (services 0 to 6).
constexpr std::uint32_t DAEMON_SERVICE_SLOTS = 7;

// Message types. A request is odd; its reply is the request's type plus one.
enum JxMessageType : std::int32_t {
  QSMSG_GOODBYE = 0,
  QSMSG_HELLO_R = 1,
  QSMSG_FIND_ARENA_R = 5,
  QSMSG_FIND_ARENA_A = 6,
  QSMSG_WATCH_PROCESS_R = 11,
  QSMSG_WATCH_PROCESS_A = 12,
  QSMSG_SBC_OBSOLETE_15 = 15,
  QSMSG_SBC_GET_CACHE_FD_R = 17,
  QSMSG_SBC_GET_CACHE_FD_A = 18,
  QSMSG_SBC_REMOVE_CACHE_R = 19,
  QSMSG_SBC_OBSOLETE_21 = 21,
  QSMSG_SBC_OBSOLETE_23 = 23,
  QSMSG_SBC_GET_HEADER_R = 25,
  QSMSG_SBC_GET_HEADER_A = 26,
  QSMSG_SBC_UPDATE_HEADER_R = 27,
  QSMSG_SBC_GET_NEW_VERSION_R = 29,
  QSMSG_SBC_GET_NEW_VERSION_A = 30,
  QSMSG_SBC_GET_NEXT_FREE_ADDRESS_R = 31,
  QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A = 32,
  QSMSG_SBC_DECLINED = 34,
  QSMSG_SBC_IGNORE_THIS_CLIENT = 35,
  QSMSG_SBC_IGNORE_THIS_CLIENT_A = 36,
  QSMSG_SBC_LIST_HEADERS_R = 37,
  QSMSG_SBC_LIST_HEADERS_A = 38,
  QSMSG_DATA_REQ = 39,
  QSMSG_DATA_A = 40,
  QSMSG_DEPOSIT_FD_R = 41,
  QSMSG_RETRIEVE_FD_R = 43,
  QSMSG_RETRIEVE_FD_A = 44,
  QSMSG_CAN_RETRIEVE_FD_R = 45,
  QSMSG_CAN_RETRIEVE_FD_A = 46,
  QSMSG_CPU_LOAD_LIST_R = 47,
  QSMSG_CPU_LOAD_LIST_A = 48,
  QSMSG_CPU_AND_WATCH_R = 49,
  QSMSG_CPU_AND_WATCH_A = 50,
  QSMSG_ALERT_HIGH_CPU_LOAD = 51,
  QSMSG_END_CPU_LOAD_WATCH = 52,
  QSMSG_DISABLE_AFFINITY_MODE_R = 53,
  QSMSG_DISABLE_AFFINITY_MODE_A = 54,
  QSMSG_GET_HINTS_R = 55,
  QSMSG_GET_HINTS_A = 56,
  QSMSG_SET_HINTS_R = 57,
  QSMSG_POKE = 61,
};

// Types of the daemon's error replies.
enum JxErrorType : std::int32_t {
  JX_ERROR_UNKNOWN_REQUEST = -1,
  JX_ERROR_SERVICE_UNAVAILABLE = -2,
  JX_ERROR_WRONG_API_VERSION = -3,
};

// The stamp of a translator's channel; it identifies the client together with its pid.
// The daemon's own notices carry {-1, -1}.
struct ChannelStamp {
  std::int64_t seconds;
  std::int64_t nanoseconds;
};

constexpr ChannelStamp DAEMON_STAMP{-1, -1};

typedef std::uint64_t JxdRequestID;

struct JxCommHeader {
  std::uint32_t apiVersion;
  std::uint32_t service;
  std::int32_t type;
  std::int32_t senderPid;
  std::int64_t stampSeconds;
  std::int64_t stampNanoseconds;
  JxdRequestID requestID;
  std::uint32_t pieceCount;
  std::uint32_t pieceIndex;
  std::uint32_t totalLength;
  std::uint32_t pieceOffset;
  unsigned char arguments[24];  // argument words 0, 1 and 2 at header offsets 56, 64, 72
  std::int32_t descriptor;      // -1: no descriptor passed
  unsigned char reserved[4];

  // A new message: every field 0, version 4, one piece, no descriptor.
  void initialise(std::uint32_t serviceType, std::int32_t messageType, std::int32_t pid, ChannelStamp stamp,
                  JxdRequestID id);

  ChannelStamp stamp() const { return ChannelStamp{stampSeconds, stampNanoseconds}; }

  // Values inside the argument words, addressed by their header offset (56 to 79).
  // 32-bit and 8-bit values lie in the first bytes of their word.
  void putU8(unsigned offset, std::uint8_t value) { putBytes(offset, &value, sizeof value); }
  void putU32(unsigned offset, std::uint32_t value) { putBytes(offset, &value, sizeof value); }
  void putU64(unsigned offset, std::uint64_t value) { putBytes(offset, &value, sizeof value); }
  std::uint8_t getU8(unsigned offset) const { return getValue<std::uint8_t>(offset); }
  std::uint32_t getU32(unsigned offset) const { return getValue<std::uint32_t>(offset); }
  std::int32_t getI32(unsigned offset) const { return getValue<std::int32_t>(offset); }
  std::uint64_t getU64(unsigned offset) const { return getValue<std::uint64_t>(offset); }

 private:
  void putBytes(unsigned offset, const void* value, std::size_t size);
  template <typename T>
  T getValue(unsigned offset) const {
    T value;
    getBytes(offset, &value, sizeof value);
    return value;
  }
  void getBytes(unsigned offset, void* value, std::size_t size) const;
};

static_assert(sizeof(JxCommHeader) == 88, "JxCommHeader is 88 bytes");
static_assert(offsetof(JxCommHeader, apiVersion) == 0);
static_assert(offsetof(JxCommHeader, service) == 4);
static_assert(offsetof(JxCommHeader, type) == 8);
static_assert(offsetof(JxCommHeader, senderPid) == 12);
static_assert(offsetof(JxCommHeader, stampSeconds) == 16);
static_assert(offsetof(JxCommHeader, stampNanoseconds) == 24);
static_assert(offsetof(JxCommHeader, requestID) == 32);
static_assert(offsetof(JxCommHeader, pieceCount) == 40);
static_assert(offsetof(JxCommHeader, pieceIndex) == 44);
static_assert(offsetof(JxCommHeader, totalLength) == 48);
static_assert(offsetof(JxCommHeader, pieceOffset) == 52);
static_assert(offsetof(JxCommHeader, arguments) == 56);
static_assert(offsetof(JxCommHeader, descriptor) == 80);
static_assert(offsetof(JxCommHeader, reserved) == 84);

// Offsets of the argument words.
constexpr unsigned JX_ARGUMENT_WORD0 = 56;
constexpr unsigned JX_ARGUMENT_WORD1 = 64;
constexpr unsigned JX_ARGUMENT_WORD2 = 72;
