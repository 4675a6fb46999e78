#pragma once

#include <cstddef>
#include <cstdint>

struct I386Record;

// How an option's value goes to the host (setsockopt) or comes back from it (getsockopt).
enum class OptionForm : std::uint8_t {
  // Refused with ENOPROTOOPT before any host call; REPORTED also logs "Unimplemented option %d".
  REFUSED,
  REPORTED,
  // A 32-bit integer: with four bytes or more, the number (host length 4); a shorter value
  // passes as it is, for the host to judge.
  INTEGER,
  // The socket level's integers: a value shorter than 4 bytes is refused (EINVAL).
  SOCKET_INTEGER,
  // The IP level's integers: 4 bytes or more the number, 1-3 the first byte, none no value.
  SMALL_INTEGER,
  // The netlink level's integers: the number with 4 bytes or more, else 0; host length 4.
  NETLINK_INTEGER,
  // Read back: one byte when the host gave fewer than 4, else the number.
  BYTE_OR_INTEGER,
  // Read back: three integers.
  THREE_INTEGERS,
  // Copied unchanged (at most the bound of a value).
  BYTES,
  // A record of the row's: set, a value shorter than the record is refused (EINVAL).
  RECORD,
  // A record of the row's whose shorter values the host takes as far as they go.
  PARTIAL_RECORD,
  LINGER,
  TIME,
  CREDENTIALS,
  ACCEPTED,       // answered 0 without a host call
  ATTACH_FILTER,  // a filter program and its instructions
  DETACH_FILTER,  // integer 0, host length 4
  PEER_NAME,
  PEER_LABEL,  // bytes up to and including the first NUL
  TCP_INFO,
  IP_OPTION_LIST,
  MULTICAST_INTERFACE,  // set: a request, an address or nothing; read back: 4 bytes
  MEMBERSHIP,           // the IPv4 membership request, 8 or 12 bytes
  GROUP_REQUEST,        // a protocol-independent group request of the row's record
  PACKET_FILTER_TABLE,  // handed to the packet-filter tables
};

// One row of a level's table: the options first to last, their form and, for the record
// forms, the record.
struct OptionRow {
  std::int32_t first, last;
  OptionForm form;
  const I386Record* record;
};

// A level's options: its rows, and the form of every option no row lists.
struct OptionTable {
  const OptionRow* rows;
  std::size_t count;
  OptionForm otherwise;
};

// The row of an option, or a row of the table's `otherwise` form.
OptionRow optionRowOf(const OptionTable& table, int option);

namespace setOptions {
extern const OptionTable SOCKET, IP, IPV6, TCP, UDP, ICMPV6, RAW_IPV6, RAW, PACKET, NETLINK;
}
namespace getOptions {
extern const OptionTable SOCKET, IP, IPV6, TCP, UDP, PACKET;
}

// The subject's socket-level option as the host numbers it (i386 numbers its 16 to 21
// otherwise); options from 32 on are the same.
int hostSocketOption(int option);
