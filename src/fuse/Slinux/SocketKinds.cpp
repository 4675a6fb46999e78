/*
 * Turns a socket's domain, type and protocol into one descriptor kind, and tells whether a number
 * is such a kind. Both functions scan the same constant table, so a new row serves both at once.
 * Nothing here changes after initialisation, and no lock is taken.
 */
#include "fuse/Slinux/SocketKinds.h"

#include "fuse/Slinux/FileManagement.h"

namespace {

// SOCK_NONBLOCK and SOCK_CLOEXEC, which say nothing about the kind.
constexpr int TYPE_FLAGS = 0x800 | 0x80000;

constexpr int UNIX = 1, INET = 2, IPX = 4, APPLETALK = 5, INET6 = 10, NETLINK = 16, PACKET = 17, BLUETOOTH = 31;
constexpr int STREAM = 1, DGRAM = 2, RAW = 3, SEQPACKET = 5, SOCK_PACKET_TYPE = 10;

}  // namespace

// The first matching row wins. No two rows match the same triple now, so their order is free; a
// wildcard row placed above a narrower one would hide it. A kind may fill several rows, as
// FDT_INET_TCP does for protocols 0 and 6.
const SocketKindRow socketKindTable[] = {
    {FDT_UNIX_SOCKET, UNIX, STREAM, ANY_VALUE},
    {FDT_UNIX_SOCKET, UNIX, DGRAM, ANY_VALUE},
    {FDT_UNIX_SOCKET, UNIX, SEQPACKET, ANY_VALUE},
    {FDT_UNIX_RAW, UNIX, RAW, ANY_VALUE},
    {FDT_PACKET_DGRAM, PACKET, DGRAM, ANY_VALUE},
    {FDT_PACKET_RAW, PACKET, RAW, 0},
    {FDT_PACKET_RAW_ALL, PACKET, RAW, 3},
    {FDT_PACKET_RAW_PPPOE, PACKET, RAW, 0x8863},
    {FDT_PACKET_SOCK_PACKET, PACKET, SOCK_PACKET_TYPE, 3},
    {FDT_INET_SOCK_PACKET, INET, SOCK_PACKET_TYPE, ANY_VALUE},
    {FDT_INET_TCP, INET, STREAM, 0},
    {FDT_INET_TCP, INET, STREAM, 6},
    {FDT_INET_RAW, INET, RAW, 0},
    {FDT_INET_RAW_TCP, INET, RAW, 6},
    {FDT_INET_RAW_ICMP, INET, RAW, 1},
    {FDT_INET_RAW_RAW, INET, RAW, 255},
    {FDT_INET_UDP, INET, DGRAM, 0},
    {FDT_INET_UDP, INET, DGRAM, 17},
    {FDT_INET6_TCP, INET6, STREAM, 0},
    {FDT_INET6_TCP, INET6, STREAM, 6},
    {FDT_INET6_RAW_TCP, INET6, RAW, 6},
    {FDT_INET6_RAW_ICMPV6, INET6, RAW, 58},
    {FDT_INET6_RAW_RAW, INET6, RAW, 255},
    {FDT_INET6_RAW, INET6, RAW, 0},
    {FDT_INET6_UDP, INET6, DGRAM, 0},
    {FDT_INET6_UDP, INET6, DGRAM, 17},
    {FDT_NETLINK_ROUTE, NETLINK, ANY_VALUE, 0},
    {FDT_NETLINK_AUDIT, NETLINK, ANY_VALUE, 9},
    {FDT_NETLINK_USERSOCK, NETLINK, ANY_VALUE, 2},
    {FDT_APPLETALK, APPLETALK, ANY_VALUE, ANY_VALUE},
    {FDT_IPX, IPX, ANY_VALUE, ANY_VALUE},
    {FDT_BT_RFCOMM, BLUETOOTH, RAW, 3},
    {FDT_BT_RFCOMM, BLUETOOTH, SEQPACKET, 3},
    {FDT_BT_HCI, BLUETOOTH, RAW, 1},
    {FDT_BT_HCI, BLUETOOTH, SEQPACKET, 1},
    {FDT_BT_L2CAP, BLUETOOTH, RAW, 0},
    {FDT_BT_L2CAP, BLUETOOTH, SEQPACKET, 0},
    {FDT_BT_BNEP, BLUETOOTH, RAW, 4},
    {FDT_BT_BNEP, BLUETOOTH, SEQPACKET, 4},
    {FDT_BT_HIDP, BLUETOOTH, RAW, 6},
    {FDT_BT_HIDP, BLUETOOTH, SEQPACKET, 6},
    {FDT_NETLINK_SELINUX, NETLINK, ANY_VALUE, 7},
    {FDT_NETLINK_INET_DIAG, NETLINK, ANY_VALUE, 4},
    {FDT_NETLINK_ISCSI, NETLINK, ANY_VALUE, 8},
    {FDT_NETLINK_CONNECTOR, NETLINK, ANY_VALUE, 11},
    {FDT_NETLINK_GENERIC, NETLINK, ANY_VALUE, 16},
};
// Counted here because the header declares the array without a bound, so sizeof cannot work
// elsewhere.
const std::size_t SOCKET_KIND_ROWS = sizeof socketKindTable / sizeof socketKindTable[0];

std::int32_t socketKindOf(int domain, int type, int protocol) {
  // Type 0x80801 becomes 1, STREAM; with the flags left in, only rows with a wildcard type could
  // match.
  type &= ~TYPE_FLAGS;
  for (const SocketKindRow& row : socketKindTable) {
    // The domain has no wildcard. (16, 3, 9) passes the protocol 0 netlink row and gives
    // FDT_NETLINK_AUDIT.
    if (row.domain == domain && (row.type == ANY_VALUE || row.type == type) &&
        (row.protocol == ANY_VALUE || row.protocol == protocol))
      return row.kind;
  }
  // For example (2, 5, 0): no INET row has type SEQPACKET.
  return FDT_INVALID;
}

bool isSocketKind(std::int32_t kind) {
  for (const SocketKindRow& row : socketKindTable) {
    // Repeated kinds need no special care, since the first hit settles the answer.
    if (row.kind == kind) return true;
  }
  return false;
}
