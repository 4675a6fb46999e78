#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/vocabulary/LittleEndianFields.h"

namespace {

constexpr int NETLINK_DOMAIN = 16;
constexpr std::size_t HEADER_BYTES = 16;
constexpr std::uint16_t MESSAGE_ERROR = 2;
constexpr std::uint16_t MESSAGE_DONE = 3;
constexpr std::size_t DONE_BYTES = 20;

std::size_t aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// One direction's numbers: from the subject's order to the host's, or back.
struct Order {
  bool toHost;
  std::uint32_t load32(const char* at) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
    if (toHost) return loadLittle32(bytes);
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
  }
  std::uint16_t load16(const char* at) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
    if (toHost) return loadLittle16(bytes);
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
  }
  void store32(char* at, std::uint32_t value) const {
    if (toHost)
      std::memcpy(at, &value, 4);
    else
      storeLittle32(reinterpret_cast<std::uint8_t*>(at), value);
  }
  void store16(char* at, std::uint16_t value) const {
    if (toHost)
      std::memcpy(at, &value, 2);
    else
      storeLittle16(reinterpret_cast<std::uint8_t*>(at), value);
  }
  // A message header (length, type, flags, sequence, port): the host-order length.
  std::uint32_t header(char* destination, const char* source) const {
    const std::uint32_t length = load32(source);
    store32(destination, length);
    store16(destination + 4, load16(source + 4));
    store16(destination + 6, load16(source + 6));
    store32(destination + 8, load32(source + 8));
    store32(destination + 12, load32(source + 12));
    return length;
  }
};

}  // namespace

std::int32_t NetlinkPacketHandler::classifySocketDescriptor(int, int, int protocol) {
  return socketKindOf(NETLINK_DOMAIN, SOCK_RAW, protocol);
}

bool NetlinkPacketHandler::isNetlinkKind(std::int32_t kind) {
  for (const SocketKindRow* row = socketKindTable; row != socketKindTable + SOCKET_KIND_ROWS; ++row) {
    if (row->kind == kind) return row->domain == NETLINK_DOMAIN;
  }
  return false;
}

void NetlinkPacketHandler::getNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination,
                                                                const char* source, std::size_t length) {
  std::memmove(destination, source, length);
  if (length < HEADER_BYTES) return;
  char header[HEADER_BYTES];
  Order{true}.header(header, source);
  std::memcpy(destination, header, HEADER_BYTES);
  reportLogRecord("Unhandled descriptor type (%d).", static_cast<int>(kind));
}

void NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination,
                                                                const char* source, std::size_t length) {
  std::memmove(destination, source, length);
  const Order order{false};
  std::size_t at = 0;
  while (length - at >= HEADER_BYTES) {
    char header[HEADER_BYTES];
    std::memcpy(header, source + at, HEADER_BYTES);
    const std::uint32_t messageLength = order.header(destination + at, header);
    if (messageLength < HEADER_BYTES || messageLength > length - at) {
      // Left as received, the header too.
      std::memcpy(destination + at, header, HEADER_BYTES);
      break;
    }
    const std::uint16_t type = order.load16(header + 4);
    char* payload = destination + at + HEADER_BYTES;
    const char* received = source + at + HEADER_BYTES;
    if (type == MESSAGE_ERROR && messageLength >= HEADER_BYTES + 4 + HEADER_BYTES) {
      // The error, then the header of the request that failed.
      order.store32(payload, order.load32(received));
      order.header(payload + 4, received + 4);
    } else if (type == MESSAGE_DONE && messageLength == DONE_BYTES) {
      order.store32(payload, order.load32(received));
    } else if (type != MESSAGE_ERROR && type != MESSAGE_DONE) {
      reportLogRecord("Unhandled descriptor type (%d).", static_cast<int>(kind));
    }
    const std::size_t step = aligned(messageLength);
    if (step >= length - at) break;
    at += step;
  }
}

NetlinkPacketHandler::ConvertedBuffer NetlinkPacketHandler::gatherNetlinkIovecUsingTargetAddresses(
    std::int32_t kind, int* replaced, const struct iovec* vectors, std::size_t count) {
  ConvertedBuffer joined = allocateNetlinkReceiveBuffer(replaced, vectors, count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (vectors[i].iov_len != 0) std::memcpy(joined.buffer + at, vectors[i].iov_base, vectors[i].iov_len);
    at += vectors[i].iov_len;
  }
  getNetlinkBufferUsingTargetAddresses(kind, joined.buffer, joined.buffer, joined.length);
  return joined;
}

NetlinkPacketHandler::ConvertedBuffer NetlinkPacketHandler::allocateNetlinkReceiveBuffer(int* replaced,
                                                                                       const struct iovec* vectors,
                                                                                       std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += vectors[i].iov_len;
  *replaced = 1;
  // One byte more, so that an empty buffer is one to free too.
  return ConvertedBuffer{static_cast<char*>(std::calloc(total + 1, 1)), total};
}

void NetlinkPacketHandler::scatterNetlinkBufferToIovec(const struct iovec* vectors, std::size_t count,
                                                       const char* buffer) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (vectors[i].iov_len != 0) std::memcpy(vectors[i].iov_base, buffer + at, vectors[i].iov_len);
    at += vectors[i].iov_len;
  }
}

void NetlinkPacketHandler::freeBuffer(ConvertedBuffer converted) { std::free(converted.buffer); }
