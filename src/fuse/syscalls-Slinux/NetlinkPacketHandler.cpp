// The netlink frame: the kinds of netlink sockets, the two direction drivers over the
// messages of a buffer, the error and end-of-dump messages, and the scatter lists of
// sendmsg and recvmsg.
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/NetlinkAttributeWalk.h"

using netlinkwalk::aligned;
using netlinkwalk::convertRecord;
using netlinkwalk::MESSAGE_HEADER_BYTES;
using netlinkwalk::readNumber;

namespace {

// AF_NETLINK on Linux; the kind lookup passes it as the domain and isNetlinkKind compares table
// rows with it.
constexpr int NETLINK_DOMAIN = 16;
constexpr std::uint16_t MESSAGE_ERROR = 2;
constexpr std::uint16_t MESSAGE_DONE = 3;
// A 16-byte message header followed by the 4-byte status of the dump.
constexpr std::uint32_t DONE_BYTES = 20;

char* bytesOf(CommonNetlinkMsgHdr* header) { return reinterpret_cast<char*>(header); }
// Casts const away, so it is meant for addresses inside a writable destination; both drivers use
// it that way.
CommonNetlinkMsgHdr* headerAt(const char* bytes) {
  return reinterpret_cast<CommonNetlinkMsgHdr*>(const_cast<char*>(bytes));
}

// The kinds whose messages are not converted: their payload is not known.
bool withoutConversion(std::int32_t kind) {
  return kind != FDT_NETLINK_ROUTE && kind != FDT_NETLINK_AUDIT && kind != FDT_NETLINK_INET_DIAG &&
         kind != FDT_NETLINK_CONNECTOR && kind != FDT_NETLINK_GENERIC;
}

}  // namespace

// The lookup is made with a fixed domain and SOCK_RAW, so a SOCK_DGRAM netlink socket gets the
// same kind as a raw one of that protocol.
std::int32_t NetlinkPacketHandler::classifySocketDescriptor(int, int, int protocol) {
  return socketKindOf(NETLINK_DOMAIN, SOCK_RAW, protocol);
}

// The first row with this kind decides; a kind without a row, such as -1, is not netlink.
bool NetlinkPacketHandler::isNetlinkKind(std::int32_t kind) {
  for (const SocketKindRow* row = socketKindTable; row != socketKindTable + SOCKET_KIND_ROWS; ++row) {
    if (row->kind == kind) return row->domain == NETLINK_DOMAIN;
  }
  return false;
}

// Works in place after one copy, so source and destination may be equal or overlap. A false result
// can leave earlier messages, and the refused one's header, already converted in destination, so
// the buffer must not be sent or converted again.
bool NetlinkPacketHandler::getNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination,
                                                                const char* source, std::size_t length) {
  if (destination != source) std::memmove(destination, source, length);
  std::size_t at = 0;
  // The offset stays below length after each step, so the unsigned difference cannot wrap. A
  // buffer under 16 bytes skips the loop and counts as sendable, whatever the kind.
  while (length - at >= MESSAGE_HEADER_BYTES) {
    const char* subject = destination + at;
    // Read in the subject's order and kept in a local, because the next call rewrites these same
    // bytes in the host's order.
    const std::uint32_t messageLength = static_cast<std::uint32_t>(readNumber(subject, 4, false));
    convertRecord(i386record::NLMSGHDR, destination + at, subject, MESSAGE_HEADER_BYTES, false);
    // A length below a header or past the bytes sent ends the walk: the kernel judges it.
    if (messageLength < MESSAGE_HEADER_BYTES || messageLength > length - at) break;
    if (withoutConversion(kind)) {
      reportNetlinkOnce(kind, readNumber(destination + at + 4, 2, true), "Unhandled descriptor type (%d).",
                        static_cast<int>(kind));
      return false;
    }
    CommonNetlinkMsgHdr* message = headerAt(destination + at);
    // The header is in the host's order by now, which the payload converters rely on when they
    // read type and length from it.
    const bool sendable = kind == FDT_NETLINK_ROUTE ? getNetlinkRTDataUsingTargetAddresses(message, message)
                                                    : getNetlinkOtherDataUsingTargetAddresses(kind, message, message);
    if (!sendable) return false;
    const std::size_t step = aligned(messageLength);
    // The last message may lack its padding: 18 bytes at the end of a buffer give a step of 20
    // with 18 left. Adding that step would carry the offset past length and wrap the loop's
    // subtraction.
    if (step >= length - at) break;
    at += step;
  }
  return true;
}

// Mirrors the send driver with the order of work reversed: each payload is converted first and its
// header last, since the handlers still need type and length in the host's order.
void NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination,
                                                                const char* source, std::size_t length) {
  if (destination != source) std::memmove(destination, source, length);
  std::size_t at = 0;
  while (length - at >= MESSAGE_HEADER_BYTES) {
    char* message = destination + at;
    const std::uint32_t messageLength = static_cast<std::uint32_t>(readNumber(message, 4, true));
    const std::uint16_t type = static_cast<std::uint16_t>(readNumber(message + 4, 2, true));
    if (messageLength < MESSAGE_HEADER_BYTES) break;  // left as received
    // A message cut by the subject's buffer: its header alone, so that the subject reads the
    // kernel's length in its order.
    const bool whole = messageLength <= length - at;
    CommonNetlinkMsgHdr* header = headerAt(message);
    if (whole && type == MESSAGE_ERROR) {
      // Tested before the kind, because an error message has the same layout in each netlink
      // family.
      putNetlinkErrorUsingTargetAddresses(header, header);
    } else if (whole && type == MESSAGE_DONE && kind != FDT_NETLINK_CONNECTOR && kind != FDT_NETLINK_AUDIT &&
               !withoutConversion(kind)) {
      // Connector messages carry the end-of-dump type as their ordinary type, so for that kind
      // they must reach the switch below instead of being taken for a terminator.
      putNetlinkCommonDumpTerminatorUsingTargetAddresses(header, header);
    } else if (whole) {
      switch (kind) {
        case FDT_NETLINK_ROUTE:
          putNetlinkRTDataUsingTargetAddresses(header, header);
          break;
        case FDT_NETLINK_INET_DIAG:
          // The converter receives no length, so the whole fixed record has to be present before
          // the call.
          if (messageLength >= MESSAGE_HEADER_BYTES + i386record::INET_DIAG_MSG.bytes) {
            putNetlinkInetDiagDataUsingTargetAddresses(
                reinterpret_cast<CommonInetDiagMsg*>(message + MESSAGE_HEADER_BYTES),
                reinterpret_cast<CommonInetDiagMsg*>(message + MESSAGE_HEADER_BYTES));
          }
          break;
        case FDT_NETLINK_CONNECTOR:
          putNetlinkConnectorDataUsingTargetAddresses(header, header);
          break;
        case FDT_NETLINK_GENERIC:
          putNetlinkGenericDataUsingTargetAddresses(header, header);
          break;
        // Audit messages land here as well as the kinds without conversion: the payload stays as
        // received and the header is still converted below.
        default:
          reportNetlinkOnce(kind, type, "Unhandled descriptor type (%d).", static_cast<int>(kind));
      }
    }
    // Has to follow the payload work. From here on the message's own length and type are in the
    // subject's order, so the code below uses the locals read earlier.
    convertRecord(i386record::NLMSGHDR, message, message, MESSAGE_HEADER_BYTES, true);
    if (!whole) break;
    const std::size_t step = aligned(messageLength);
    if (step >= length - at) break;
    at += step;
  }
}

bool NetlinkPacketHandler::putNetlinkCommonDumpTerminatorUsingTargetAddresses(CommonNetlinkMsgHdr* destination,
                                                                             CommonNetlinkMsgHdr* source) {
  const char* from = bytesOf(source);
  if (readNumber(from + 4, 2, true) != MESSAGE_DONE) return false;
  const std::uint32_t messageLength = static_cast<std::uint32_t>(readNumber(from, 4, true));
  // Just the 20-byte form has its status number converted; another length is logged and its
  // payload stays as received. The result is true in both cases, as it tells the type and not the
  // success.
  if (messageLength == DONE_BYTES) {
    netlinkwalk::convertNumber(bytesOf(destination) + MESSAGE_HEADER_BYTES, from + MESSAGE_HEADER_BYTES, 4, true);
  } else {
    reportNetlinkOnce(messageLength, 0, "Unexpected NLMSG_DONE message length for dump request: %d rather than 4\n",
                      static_cast<int>(messageLength));
  }
  return true;
}

bool NetlinkPacketHandler::putNetlinkErrorUsingTargetAddresses(CommonNetlinkMsgHdr* destination,
                                                              CommonNetlinkMsgHdr* source) {
  const char* from = bytesOf(source);
  if (readNumber(from + 4, 2, true) != MESSAGE_ERROR) return false;
  const std::uint32_t messageLength = static_cast<std::uint32_t>(readNumber(from, 4, true));
  // The error, then as much of the failed request's header as arrived.
  if (messageLength > MESSAGE_HEADER_BYTES) {
    // A 36-byte error message passes 20 bytes: the 4-byte error number and the 16-byte header of
    // the failed request.
    convertRecord(i386record::NLMSGERR, bytesOf(destination) + MESSAGE_HEADER_BYTES, from + MESSAGE_HEADER_BYTES,
                  messageLength - MESSAGE_HEADER_BYTES, true);
  }
  return true;
}

// Two results hold no buffer: a failed allocation leaves refused false and *replaced at 1, while a
// refused message sets refused and puts *replaced back to 0. Callers have to look at refused to
// tell them apart.
NetlinkPacketHandler::ConvertedBuffer NetlinkPacketHandler::gatherNetlinkIovecUsingTargetAddresses(
    std::int32_t kind, int* replaced, const struct iovec* vectors, std::size_t count) {
  ConvertedBuffer joined = allocateNetlinkReceiveBuffer(replaced, vectors, count);
  if (joined.buffer == nullptr) return joined;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // An empty vector may have a null base, which memcpy must not be given even for zero bytes.
    if (vectors[i].iov_len != 0) std::memcpy(joined.buffer + at, vectors[i].iov_base, vectors[i].iov_len);
    at += vectors[i].iov_len;
  }
  // Converted after joining, because a message may begin in one vector and end in the next.
  if (!getNetlinkBufferUsingTargetAddresses(kind, joined.buffer, joined.buffer, joined.length)) {
    freeBuffer(joined);
    *replaced = 0;
    return ConvertedBuffer{nullptr, 0, true};
  }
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

// The buffer must hold at least the sum of the vector lengths, as one from
// allocateNetlinkReceiveBuffer over the same vectors does; the count of bytes received plays no
// part here.
void NetlinkPacketHandler::scatterNetlinkBufferToIovec(const struct iovec* vectors, std::size_t count,
                                                       const char* buffer) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (vectors[i].iov_len != 0) std::memcpy(vectors[i].iov_base, buffer + at, vectors[i].iov_len);
    at += vectors[i].iov_len;
  }
}

void NetlinkPacketHandler::freeBuffer(ConvertedBuffer converted) { std::free(converted.buffer); }
