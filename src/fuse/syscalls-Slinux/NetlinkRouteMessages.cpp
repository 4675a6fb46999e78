// NETLINK_ROUTE messages: the requests a subject may send, the messages the kernel sends,
// and the attributes of links, addresses, routes, neighbours and rules. The attribute
// tables hold every type of the i386 kernel headers this system is built against; a newer
// type passes as the kernel wrote it, with a log line.
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <sys/socket.h>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/NetlinkAttributeWalk.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

using namespace netlinkwalk;

namespace {

// IPv6's protocol information (IFLA_PROTINFO, and AF_INET6 inside IFLA_AF_SPEC).
constexpr AttributeEntry INET6_ENTRIES[] = {
    {IFLA_INET6_FLAGS, word()},        {IFLA_INET6_CONF, words()},          {IFLA_INET6_STATS, doubleWords()},
    {IFLA_INET6_MCAST, unknown()},     {IFLA_INET6_CACHEINFO, words()},     {IFLA_INET6_ICMP6STATS, doubleWords()},
    {IFLA_INET6_TOKEN, copied()},      {IFLA_INET6_ADDR_GEN_MODE, copied()}, {IFLA_INET6_RA_MTU, word()},
};
// The last argument goes with the text: true where the format has a second %d for the size, false
// in the tables whose format takes the type alone. Change the two together.
constexpr AttributeTable INET6 = table(INET6_ENTRIES, "Unsupported PROTINFO rtaType (%d, size %d).", true);

// IPv4's configuration inside IFLA_AF_SPEC: IFLA_INET_CONF, 32-bit words.
constexpr AttributeEntry INET_ENTRIES[] = {{1, words()}};
constexpr AttributeTable INET = table(INET_ENTRIES, "Unsupported PROTINFO rtaType (%d, size %d).", true);

// IFLA_AF_SPEC: one attribute per address family.
constexpr AttributeEntry FAMILY_ENTRIES[] = {{AF_INET, nested(INET)}, {AF_INET6, nested(INET6)}};
// The attribute type is the family number itself, so type 2 (AF_INET) leads to the IPv4 table and
// type 10 (AF_INET6) to the IPv6 one. A flags word of IPv6 is thus reached from a link through
// IFLA_AF_SPEC, then AF_INET6, then IFLA_INET6_FLAGS.
constexpr AttributeTable FAMILIES = table(FAMILY_ENTRIES, "Unsupported link rtaType (%d, size %d).", true);

// IFLA_LINKINFO: the kind's name; a kind's own data is its driver's and passes as it came.
constexpr AttributeEntry LINK_INFO_ENTRIES[] = {
    {IFLA_INFO_KIND, copied()}, {IFLA_INFO_SLAVE_KIND, copied()}};
constexpr AttributeTable LINK_INFO = table(LINK_INFO_ENTRIES, "Unsupported link rtaType (%d, size %d).", true);

// The attached mode is a single byte and has no byte order; the descriptors, flags and program ids
// are 32-bit numbers.
constexpr AttributeEntry XDP_ENTRIES[] = {
    {IFLA_XDP_FD, word()},       {IFLA_XDP_ATTACHED, copied()}, {IFLA_XDP_FLAGS, word()},
    {IFLA_XDP_PROG_ID, word()},  {IFLA_XDP_DRV_PROG_ID, word()}, {IFLA_XDP_SKB_PROG_ID, word()},
    {IFLA_XDP_HW_PROG_ID, word()}, {IFLA_XDP_EXPECTED_FD, word()},
};
constexpr AttributeTable XDP = table(XDP_ENTRIES, "Unsupported link rtaType (%d, size %d).", true);

// The list may repeat this one type, once for each alternative name. The same type also has a row
// among the link's own attributes, where it stands outside a list.
constexpr AttributeEntry PROP_LIST_ENTRIES[] = {{IFLA_ALT_IFNAME, copied()}};
constexpr AttributeTable PROP_LIST = table(PROP_LIST_ENTRIES, "Unsupported link rtaType (%d, size %d).", true);

// The row has to match the width of the value, not just its meaning. Names, hardware addresses and
// single bytes such as the operational state are copied; an MTU of 1500 is one 32-bit word, dc 05
// 00 00 in little-endian order and 00 00 05 dc in big-endian. The two statistics differ in counter
// width, 32 bits in IFLA_STATS and 64 in IFLA_STATS64, so swapping their rows would scramble the
// counters. IFLA_MAP mixes widths and therefore needs a record.
constexpr AttributeEntry LINK_ENTRIES[] = {
    {IFLA_ADDRESS, copied()},
    {IFLA_BROADCAST, copied()},
    {IFLA_IFNAME, copied()},
    {IFLA_MTU, word()},
    {IFLA_LINK, word()},
    {IFLA_QDISC, copied()},
    {IFLA_STATS, words()},
    {IFLA_PROTINFO, nested(INET6)},
    {IFLA_TXQLEN, word()},
    {IFLA_MAP, record(i386record::RTNL_LINK_IFMAP)},
    {IFLA_WEIGHT, word()},
    {IFLA_OPERSTATE, copied()},
    {IFLA_LINKMODE, copied()},
    {IFLA_LINKINFO, nested(LINK_INFO)},
    {IFLA_NET_NS_PID, word()},
    {IFLA_IFALIAS, copied()},
    {IFLA_NUM_VF, word()},
    {IFLA_STATS64, doubleWords()},
    {IFLA_AF_SPEC, nested(FAMILIES)},
    {IFLA_GROUP, word()},
    {IFLA_NET_NS_FD, word()},
    {IFLA_EXT_MASK, word()},
    {IFLA_PROMISCUITY, word()},
    {IFLA_NUM_TX_QUEUES, word()},
    {IFLA_NUM_RX_QUEUES, word()},
    {IFLA_CARRIER, copied()},
    {IFLA_PHYS_PORT_ID, copied()},
    {IFLA_CARRIER_CHANGES, word()},
    {IFLA_PHYS_SWITCH_ID, copied()},
    {IFLA_LINK_NETNSID, word()},
    {IFLA_PHYS_PORT_NAME, copied()},
    {IFLA_PROTO_DOWN, copied()},
    {IFLA_GSO_MAX_SEGS, word()},
    {IFLA_GSO_MAX_SIZE, word()},
    {IFLA_PAD, copied()},
    {IFLA_XDP, nested(XDP)},
    {IFLA_EVENT, word()},
    {IFLA_NEW_NETNSID, word()},
    {IFLA_IF_NETNSID, word()},
    {IFLA_CARRIER_UP_COUNT, word()},
    {IFLA_CARRIER_DOWN_COUNT, word()},
    {IFLA_NEW_IFINDEX, word()},
    {IFLA_MIN_MTU, word()},
    {IFLA_MAX_MTU, word()},
    {IFLA_PROP_LIST, nested(PROP_LIST)},
    {IFLA_ALT_IFNAME, copied()},
    {IFLA_PERM_ADDRESS, copied()},
    {IFLA_PROTO_DOWN_REASON, unknown()},
    {IFLA_PARENT_DEV_NAME, copied()},
    {IFLA_PARENT_DEV_BUS_NAME, copied()},
    {IFLA_GRO_MAX_SIZE, word()},
    {IFLA_TSO_MAX_SIZE, word()},
    {IFLA_TSO_MAX_SEGS, word()},
};
constexpr AttributeTable LINK = table(LINK_ENTRIES, "Unsupported link rtaType (%d, size %d).", true);

// Addresses travel in network order on either side, so they are copied; converting them would
// reverse them. The cache information is four 32-bit numbers in a row, and the flags here are a
// 32-bit word, wider than the flags byte of the fixed header.
constexpr AttributeEntry ADDRESS_ENTRIES[] = {
    {IFA_ADDRESS, copied()},   {IFA_LOCAL, copied()}, {IFA_LABEL, copied()},   {IFA_BROADCAST, copied()},
    {IFA_ANYCAST, copied()},   {IFA_CACHEINFO, words()}, {IFA_MULTICAST, copied()}, {IFA_FLAGS, word()},
    {IFA_RT_PRIORITY, word()}, {IFA_TARGET_NETNSID, word()}, {IFA_PROTO, copied()},
};
constexpr AttributeTable ADDRESS = table(ADDRESS_ENTRIES, "Unsupported address rtaType (%d).", false);

// A route's metrics: each a 32-bit value, the congestion control's name a string.
constexpr AttributeEntry METRIC_ENTRIES[] = {
    {RTAX_LOCK, word()},      {RTAX_MTU, word()},      {RTAX_WINDOW, word()},   {RTAX_RTT, word()},
    {RTAX_RTTVAR, word()},    {RTAX_SSTHRESH, word()}, {RTAX_CWND, word()},     {RTAX_ADVMSS, word()},
    {RTAX_REORDERING, word()}, {RTAX_HOPLIMIT, word()}, {RTAX_INITCWND, word()}, {RTAX_FEATURES, word()},
    {RTAX_RTO_MIN, word()},   {RTAX_INITRWND, word()}, {RTAX_QUICKACK, word()}, {RTAX_CC_ALGO, copied()},
    {RTAX_FASTOPEN_NO_COOKIE, word()},
};
// Metrics number their types from 1 again, so they need a table apart from the route's: type 2 is
// RTAX_MTU, a word, in here, but RTA_SRC, a copied address, one level up.
constexpr AttributeTable METRICS = table(METRIC_ENTRIES, "Unsupported route rtaType (%d).", false);

// Ports are 16-bit values but already in network order, so they are copied like the addresses,
// while the encapsulation type is a 16-bit number in the sender's own order and is converted.
constexpr AttributeEntry ROUTE_ENTRIES[] = {
    {RTA_DST, copied()},        {RTA_SRC, copied()},        {RTA_IIF, word()},         {RTA_OIF, word()},
    {RTA_GATEWAY, copied()},    {RTA_PRIORITY, word()},     {RTA_PREFSRC, copied()},   {RTA_METRICS, nested(METRICS)},
    {RTA_FLOW, word()},         {RTA_CACHEINFO, words()},   {RTA_TABLE, word()},       {RTA_MARK, word()},
    {RTA_MFC_STATS, doubleWords()}, {RTA_VIA, copied()},    {RTA_NEWDST, copied()},    {RTA_PREF, copied()},
    {RTA_ENCAP_TYPE, half()},   {RTA_EXPIRES, doubleWords()}, {RTA_PAD, copied()},    {RTA_UID, word()},
    {RTA_TTL_PROPAGATE, copied()}, {RTA_IP_PROTO, copied()}, {RTA_SPORT, copied()},   {RTA_DPORT, copied()},
    {RTA_NH_ID, word()},
};
constexpr AttributeTable ROUTE = table(ROUTE_ENTRIES, "Unsupported route rtaType (%d).", false);

// NDA_PORT and NDA_VLAN are both 16 bits wide and still differ: the port is in network order and
// copied, the VLAN id is an ordinary number and converted.
constexpr AttributeEntry NEIGHBOUR_ENTRIES[] = {
    {NDA_DST, copied()},     {NDA_LLADDR, copied()}, {NDA_CACHEINFO, words()}, {NDA_PROBES, word()},
    {NDA_VLAN, half()},      {NDA_PORT, copied()},   {NDA_VNI, word()},        {NDA_IFINDEX, word()},
    {NDA_MASTER, word()},    {NDA_LINK_NETNSID, word()}, {NDA_SRC_VNI, word()}, {NDA_PROTOCOL, copied()},
    {NDA_NH_ID, word()},     {NDA_FLAGS_EXT, word()},
};
constexpr AttributeTable NEIGHBOUR = table(NEIGHBOUR_ENTRIES, "Unsupported route rtaType (%d).", false);

// The user id range is a pair of 32-bit numbers, start and end, so it is converted as words and
// not as one 64-bit value, which would also exchange the two ends.
constexpr AttributeEntry RULE_ENTRIES[] = {
    {FRA_DST, copied()},      {FRA_SRC, copied()},       {FRA_IIFNAME, copied()}, {FRA_GOTO, word()},
    {FRA_PRIORITY, word()},   {FRA_FWMARK, word()},      {FRA_FLOW, word()},      {FRA_TUN_ID, doubleWords()},
    {FRA_SUPPRESS_IFGROUP, word()}, {FRA_SUPPRESS_PREFIXLEN, word()}, {FRA_TABLE, word()}, {FRA_FWMASK, word()},
    {FRA_OIFNAME, copied()},  {FRA_PAD, copied()},       {FRA_L3MDEV, copied()},  {FRA_UID_RANGE, words()},
    {FRA_PROTOCOL, copied()}, {FRA_IP_PROTO, copied()},  {FRA_SPORT_RANGE, unknown()}, {FRA_DPORT_RANGE, unknown()},
};
constexpr AttributeTable RULE = table(RULE_ENTRIES, "Unsupported route rtaType (%d).", false);

// The fixed header of a message at its payload; its attributes after it.
char* payloadOf(CommonNetlinkMsgHdr* message) { return reinterpret_cast<char*>(message) + MESSAGE_HEADER_BYTES; }
// Reads the length in the host's order, so it must be given a header in that order: the
// destination's when sending, the source's when receiving.
std::uint32_t lengthOf(CommonNetlinkMsgHdr* message) {
  return static_cast<std::uint32_t>(readNumber(reinterpret_cast<char*>(message), 4, true));
}

// The message's payload by its kind of fixed header, when the payload holds that header.
enum class Body : std::uint8_t { NONE, LINK, ADDRESS, ROUTE, NEIGHBOUR, RULE, QUEUE };

// Chooses the converter for the fixed header and hands it the number of attribute bytes that
// follow. Both pointers may name the same message, as they do when the buffer drivers call.
void convertBody(Body body, CommonNetlinkMsgHdr* destination, CommonNetlinkMsgHdr* source, bool put) {
  // When sending, the driver has already converted the destination's header; when receiving, the
  // source's is still as the kernel wrote it. Either way this is the header in the host's order.
  const std::uint32_t length = lengthOf(put ? source : destination);
  // Relies on a length of at least 16, which both buffer drivers check before they come here; a
  // smaller one would wrap to a huge payload.
  const std::size_t payload = length - MESSAGE_HEADER_BYTES;
  char* to = payloadOf(destination);
  char* from = payloadOf(source);
  switch (body) {
    case Body::NONE:
      return;
    case Body::LINK:
      // The test keeps the subtraction below from wrapping. A 40-byte link message has a payload
      // of 24, of which ifinfomsg takes 16, so 8 bytes of attributes are left to walk.
      if (payload >= i386record::IFINFOMSG.bytes)
        NetlinkPacketHandler::convertNetlinkRTLinkUsingTargetAddresses(
            reinterpret_cast<CommonIfaceInfoMsg*>(to), reinterpret_cast<CommonIfaceInfoMsg*>(from),
            payload - i386record::IFINFOMSG.bytes, put);
      return;
    case Body::ADDRESS:
      // The address header is 8 bytes, so the same 40-byte message would leave 16 bytes of
      // attributes here.
      if (payload >= i386record::IFADDRMSG.bytes)
        NetlinkPacketHandler::convertNetlinkRTAddressUsingTargetAddresses(
            reinterpret_cast<CommonNetlinkRTIfAddrMsg*>(to), reinterpret_cast<CommonNetlinkRTIfAddrMsg*>(from),
            payload - i386record::IFADDRMSG.bytes, put);
      return;
    case Body::ROUTE:
      if (payload >= i386record::RTMSG.bytes)
        NetlinkPacketHandler::convertNetlinkRTRouteUsingTargetAddresses(
            reinterpret_cast<CommonNetlinkRouteMsg*>(to), reinterpret_cast<CommonNetlinkRouteMsg*>(from),
            payload - i386record::RTMSG.bytes, put);
      return;
    case Body::NEIGHBOUR:
      if (payload >= i386record::NDMSG.bytes)
        NetlinkPacketHandler::convertNetlinkRTNeighDiscUsingTargetAddresses(
            reinterpret_cast<CommonNetlinkRTNeighDiscMsg*>(to), reinterpret_cast<CommonNetlinkRTNeighDiscMsg*>(from),
            payload - i386record::NDMSG.bytes, put);
      return;
    case Body::RULE:
      if (payload >= i386record::FIB_RULE_HDR.bytes)
        NetlinkPacketHandler::putFibRuleHeaderUsingTargetAddresses(
            reinterpret_cast<CommonFibRuleHeader*>(to), reinterpret_cast<CommonFibRuleHeader*>(from),
            payload - i386record::FIB_RULE_HDR.bytes, put);
      return;
    // This converter takes the length of the whole payload, fixed header included, so nothing is
    // subtracted and no size is tested at this point.
    case Body::QUEUE:
      NetlinkPacketHandler::convertNetlinkTCMsgUsingTargetAddresses(
          reinterpret_cast<CommonTrafficControlMsg*>(to), reinterpret_cast<CommonTrafficControlMsg*>(from), payload,
          put);
      return;
  }
}

// The requests a subject may send: a dump request's payload of at most 4 bytes is the
// family byte alone; a longer one is the kind's fixed header and attributes.
struct RequestRow {
  std::uint16_t type;
  Body body;
};
// Works as the list of what may be sent: a type without a row is refused. RTM_DELROUTE, for
// example, can be received through the table of kernel messages but not sent. Adding a row opens
// that request to the subject, so its body must match the layout the kernel expects for the type.
constexpr RequestRow REQUESTS[] = {
    {RTM_GETLINK, Body::LINK},       {RTM_NEWADDR, Body::ADDRESS},  {RTM_DELADDR, Body::ADDRESS},
    {RTM_GETADDR, Body::ADDRESS},    {RTM_NEWROUTE, Body::ROUTE},   {RTM_GETROUTE, Body::ROUTE},
    {RTM_NEWNEIGH, Body::NEIGHBOUR}, {RTM_DELNEIGH, Body::NEIGHBOUR}, {RTM_GETNEIGH, Body::NEIGHBOUR},
    {RTM_GETRULE, Body::RULE},       {RTM_GETQDISC, Body::QUEUE},
};
// The one-byte family of a general request, padded to netlink's four-byte alignment.
constexpr std::size_t GENERAL_REQUEST_BYTES = 4;

// Goes by type alone and does not look at the dump flag. RTM_GETQDISC is the one GET type in the
// request table that is left out, so even a short one goes to its converter.
bool isDumpRequest(std::uint16_t type) {
  return type == RTM_GETLINK || type == RTM_GETADDR || type == RTM_GETROUTE || type == RTM_GETNEIGH ||
         type == RTM_GETRULE;
}

// The messages the kernel sends: each removal as its addition.
struct MessageRow {
  std::uint16_t type;
  Body body;
};
// An addition and its removal share a body because the kernel writes both with the same fixed
// header and attributes. A type without a row is still delivered, unlike a request without one.
constexpr MessageRow MESSAGES[] = {
    {RTM_NEWLINK, Body::LINK},       {RTM_DELLINK, Body::LINK},       {RTM_NEWADDR, Body::ADDRESS},
    {RTM_DELADDR, Body::ADDRESS},    {RTM_NEWROUTE, Body::ROUTE},     {RTM_DELROUTE, Body::ROUTE},
    {RTM_NEWNEIGH, Body::NEIGHBOUR}, {RTM_DELNEIGH, Body::NEIGHBOUR}, {RTM_NEWRULE, Body::RULE},
    {RTM_DELRULE, Body::RULE},       {RTM_NEWQDISC, Body::QUEUE},     {RTM_DELQDISC, Body::QUEUE},
};

}  // namespace

// Gives code outside this file the same IPv6 table that the link attributes use, so a type added
// there takes effect in both places.
void convertProtInfoData(NetlinkAttrIterator* iterator) { walk(iterator, INET6, nullptr); }

// Expects the header in destination to be in the host's order already, as the send driver leaves
// it; type and length are both read from there and not from source.
bool NetlinkPacketHandler::getNetlinkRTDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination,
                                                               CommonNetlinkMsgHdr* source) {
  const std::uint32_t length = lengthOf(destination);
  const std::uint16_t type = static_cast<std::uint16_t>(readNumber(reinterpret_cast<char*>(destination) + 4, 2, true));
  for (const RequestRow& row : REQUESTS) {
    if (row.type != type) continue;
    // A general request of 17 bytes, or 20 with its padding, has a payload of 1 or 4 and passes
    // here. It holds a family byte and no number to convert, and the driver has copied it into
    // place. An RTM_GETLINK of 32 bytes has a payload of 16 and goes on to the converter.
    if (isDumpRequest(type) && length - MESSAGE_HEADER_BYTES <= GENERAL_REQUEST_BYTES) return true;
    convertBody(row.body, destination, source, false);
    return true;
  }
  reportNetlinkOnce(FDT_NETLINK_ROUTE, type, "Unhandled RTNetlinkSocketDescriptor type (%d), size = %d.",
                    static_cast<int>(type), static_cast<int>(length));
  // The send driver stops at this message and returns false in turn, so one unlisted request keeps
  // the whole buffer from being sent, along with the messages before it.
  return false;
}

// Reads the type from source, whose header must still be in the host's order; the receive driver
// converts that header after this returns.
void NetlinkPacketHandler::putNetlinkRTDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination,
                                                               CommonNetlinkMsgHdr* source) {
  const std::uint16_t type = static_cast<std::uint16_t>(readNumber(reinterpret_cast<char*>(source) + 4, 2, true));
  for (const MessageRow& row : MESSAGES) {
    if (row.type != type) continue;
    convertBody(row.body, destination, source, true);
    return;
  }
  // There is no result to report: the payload stays as received, and the driver goes on to convert
  // the header and the messages after it.
  reportNetlinkOnce(FDT_NETLINK_ROUTE, type, "Unhandled RTNetlink type (%d).", static_cast<int>(type));
}

// The length counts the attribute bytes after the fixed header, not the header itself, which the
// caller must know to be present in full. The route, address, neighbour and rule converters below
// keep the same contract.
void NetlinkPacketHandler::convertNetlinkRTLinkUsingTargetAddresses(CommonIfaceInfoMsg* destination,
                                                                   CommonIfaceInfoMsg* source, std::size_t length,
                                                                   bool put) {
  char* to = reinterpret_cast<char*>(destination);
  char* from = reinterpret_cast<char*>(source);
  convertRecord(i386record::IFINFOMSG, to, from, i386record::IFINFOMSG.bytes, put);
  // Attributes begin right behind the fixed header. Its size is a multiple of four, as are those
  // of the other route headers here, so no padding lies between them.
  walkAfter(to + i386record::IFINFOMSG.bytes, from + i386record::IFINFOMSG.bytes, length, put, LINK);
}

void NetlinkPacketHandler::convertNetlinkRTAddressUsingTargetAddresses(CommonNetlinkRTIfAddrMsg* destination,
                                                                      CommonNetlinkRTIfAddrMsg* source,
                                                                      std::size_t length, bool put) {
  char* to = reinterpret_cast<char*>(destination);
  char* from = reinterpret_cast<char*>(source);
  // The first four fields are single bytes and keep their values; the interface index in the last
  // four bytes is the number that changes order.
  convertRecord(i386record::IFADDRMSG, to, from, i386record::IFADDRMSG.bytes, put);
  walkAfter(to + i386record::IFADDRMSG.bytes, from + i386record::IFADDRMSG.bytes, length, put, ADDRESS);
}

void NetlinkPacketHandler::convertNetlinkRTRouteUsingTargetAddresses(CommonNetlinkRouteMsg* destination,
                                                                    CommonNetlinkRouteMsg* source, std::size_t length,
                                                                    bool put) {
  char* to = reinterpret_cast<char*>(destination);
  char* from = reinterpret_cast<char*>(source);
  // Eight single bytes, from the family to the route type, come before the one number of this
  // header, the 32-bit flags.
  convertRecord(i386record::RTMSG, to, from, i386record::RTMSG.bytes, put);
  walkAfter(to + i386record::RTMSG.bytes, from + i386record::RTMSG.bytes, length, put, ROUTE);
}

void NetlinkPacketHandler::convertNetlinkRTNeighDiscUsingTargetAddresses(CommonNetlinkRTNeighDiscMsg* destination,
                                                                        CommonNetlinkRTNeighDiscMsg* source,
                                                                        std::size_t length, bool put) {
  char* to = reinterpret_cast<char*>(destination);
  char* from = reinterpret_cast<char*>(source);
  // Widths are mixed here: a 32-bit interface index and a 16-bit state are numbers, while the
  // family, flags and type are single bytes.
  convertRecord(i386record::NDMSG, to, from, i386record::NDMSG.bytes, put);
  walkAfter(to + i386record::NDMSG.bytes, from + i386record::NDMSG.bytes, length, put, NEIGHBOUR);
}

// Serves both directions in spite of its name: the default for put is receiving, and convertBody
// passes false when a subject sends RTM_GETRULE with a full rule header.
void NetlinkPacketHandler::putFibRuleHeaderUsingTargetAddresses(CommonFibRuleHeader* destination,
                                                               CommonFibRuleHeader* source, std::size_t length,
                                                               bool put) {
  char* to = reinterpret_cast<char*>(destination);
  char* from = reinterpret_cast<char*>(source);
  convertRecord(i386record::FIB_RULE_HDR, to, from, i386record::FIB_RULE_HDR.bytes, put);
  walkAfter(to + i386record::FIB_RULE_HDR.bytes, from + i386record::FIB_RULE_HDR.bytes, length, put, RULE);
}
