#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

namespace {

constexpr int NETLINK_DOMAIN = 16;
constexpr std::size_t HEADER_BYTES = 16;
constexpr std::uint16_t MESSAGE_ERROR = 2;
constexpr std::uint16_t MESSAGE_DONE = 3;
constexpr std::size_t DONE_BYTES = 20;
constexpr std::size_t ERROR_BYTES = 4 + HEADER_BYTES;

std::size_t aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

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
  struct nlmsghdr header;
  i386RecordToHost(i386record::NLMSGHDR, reinterpret_cast<const std::uint8_t*>(source), &header);
  std::memcpy(destination, &header, HEADER_BYTES);
  reportLogRecord("Unhandled descriptor type (%d).", static_cast<int>(kind));
}

void NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination,
                                                                const char* source, std::size_t length) {
  std::memmove(destination, source, length);
  std::size_t at = 0;
  while (length - at >= HEADER_BYTES) {
    struct nlmsghdr header;
    std::memcpy(&header, source + at, HEADER_BYTES);
    const std::uint32_t messageLength = header.nlmsg_len;
    if (messageLength < HEADER_BYTES || messageLength > length - at) break;  // left as received
    hostRecordToI386(i386record::NLMSGHDR, &header, reinterpret_cast<std::uint8_t*>(destination + at));
    const std::uint16_t type = header.nlmsg_type;
    auto* payload = reinterpret_cast<std::uint8_t*>(destination + at + HEADER_BYTES);
    const char* received = source + at + HEADER_BYTES;
    if (type == MESSAGE_ERROR && messageLength >= HEADER_BYTES + ERROR_BYTES) {
      // The error, then the header of the request that failed.
      struct nlmsgerr failure;
      std::memcpy(&failure, received, ERROR_BYTES);
      hostRecordToI386(i386record::NLMSGERR, &failure, payload);
    } else if (type == MESSAGE_DONE && messageLength == DONE_BYTES) {
      std::uint32_t status;
      std::memcpy(&status, received, sizeof status);
      putI386WordAt(payload, status);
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
