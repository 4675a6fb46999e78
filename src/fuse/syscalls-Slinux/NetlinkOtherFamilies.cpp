// Socket diagnostics, audit, generic netlink with its controller, and the connector with
// its process events.
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/genetlink.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/NetlinkAttributeWalk.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

using namespace netlinkwalk;

namespace {

// Takes the type as its one argument, so the tables using it pass false for withLength.
constexpr const char* UNHANDLED_TYPE = "Unhandled nla_type: %d\n";

constexpr AttributeEntry OPERATION_ENTRIES[] = {{CTRL_ATTR_OP_ID, word()}, {CTRL_ATTR_OP_FLAGS, word()}};
constexpr AttributeTable OPERATION = table(OPERATION_ENTRIES, UNHANDLED_TYPE, false);

constexpr AttributeEntry GROUP_ENTRIES[] = {{CTRL_ATTR_MCAST_GRP_NAME, copied()}, {CTRL_ATTR_MCAST_GRP_ID, word()}};
constexpr AttributeTable GROUP = table(GROUP_ENTRIES, UNHANDLED_TYPE, false);

// For the two lists, the type in an element's header is not looked up; the attributes inside it
// are, in OPERATION or GROUP. The copied policy entries pass as they came without a log line,
// which they would cause if they were left out of the table.
constexpr AttributeEntry CONTROLLER_ENTRIES[] = {
    {CTRL_ATTR_FAMILY_ID, half()},      {CTRL_ATTR_FAMILY_NAME, copied()}, {CTRL_ATTR_VERSION, word()},
    {CTRL_ATTR_HDRSIZE, word()},        {CTRL_ATTR_MAXATTR, word()},       {CTRL_ATTR_OPS, list(OPERATION)},
    {CTRL_ATTR_MCAST_GROUPS, list(GROUP)}, {CTRL_ATTR_POLICY, copied()},   {CTRL_ATTR_OP_POLICY, copied()},
    {CTRL_ATTR_OP, word()},
};
constexpr AttributeTable CONTROLLER = table(CONTROLLER_ENTRIES, UNHANDLED_TYPE, false);

// Both ranges include their ends: 1199 passes as a user message and 1200 does not.
constexpr std::uint16_t AUDIT_FIRST_USER = 1100, AUDIT_LAST_USER = 1199;
constexpr std::uint16_t AUDIT_FIRST_USER2 = 2100, AUDIT_LAST_USER2 = 2999;
constexpr std::uint32_t PROCESS_CONNECTOR = CN_IDX_PROC;
constexpr std::uint32_t PROCESS_VALUE = CN_VAL_PROC;
constexpr std::uint32_t OPERATION_BYTES = 4;
// The leading part of a process event, which is converted even when the rest of the event is not.
constexpr std::uint32_t EVENT_HEAD_BYTES = 16;
constexpr std::uint32_t SHORTEST_EVENT = 32;
// An event with any of these bits gets just its head converted. The bits left clear are 0x1, 0x2,
// 0x4, 0x40 and 0x80000000: 0x40 masks to 0 and is converted whole, while 0x80 stays set and is
// not.
constexpr std::uint32_t UNTRANSLATED_EVENTS = 0x7fffffb8;

char* bytesOf(CommonNetlinkMsgHdr* header) { return reinterpret_cast<char*>(header); }

bool isInternetFamily(std::uint8_t family) { return family == AF_INET || family == AF_INET6; }

// The generic header, then, for the controller's messages, its attributes.
void convertGeneric(char* destination, char* source, std::size_t payload, bool put, bool controller) {
  // A payload shorter than the generic header is left untouched; this also keeps the subtraction
  // below from wrapping.
  if (payload < i386record::GENLMSGHDR.bytes) return;
  convertRecord(i386record::GENLMSGHDR, destination, source, i386record::GENLMSGHDR.bytes, put);
  if (!controller) return;
  // No walk state is passed, as the controller's tables hold no special rule that would need one.
  walkAfter(destination + i386record::GENLMSGHDR.bytes, source + i386record::GENLMSGHDR.bytes,
            payload - i386record::GENLMSGHDR.bytes, put, CONTROLLER);
}

// The connector's message: the header, then the process connector's data. False when the
// subject's data has no layout this system knows.
bool convertConnector(char* destination, char* source, std::size_t payload, bool put) {
  // Too short for the connector's header: towards the subject the message passes unconverted,
  // while from the subject it is logged and refused.
  if (payload < i386record::CN_MSG.bytes) {
    if (put) return true;
    reportNetlinkOnce(FDT_NETLINK_CONNECTOR, -1, "Unhandled cn_proc message size: %d\n", static_cast<int>(payload));
    return !put;
  }
  // The identifier is read before the header's conversion, which in place would leave it in the
  // other order.
  const std::uint32_t index = static_cast<std::uint32_t>(readNumber(source, 4, put));
  const std::uint32_t value = static_cast<std::uint32_t>(readNumber(source + 4, 4, put));
  convertRecord(i386record::CN_MSG, destination, source, i386record::CN_MSG.bytes, put);
  // The data's size follows from the netlink message's length; the connector header's own length
  // field is not consulted.
  const std::size_t data = payload - i386record::CN_MSG.bytes;
  char* to = destination + i386record::CN_MSG.bytes;
  char* from = source + i386record::CN_MSG.bytes;
  if (index == PROCESS_CONNECTOR && value == PROCESS_VALUE) {
    if (!put) {
      // The subject's request must be exactly one 32-bit operation. Any other size is refused,
      // though the connector header has been converted by then.
      if (data != OPERATION_BYTES) {
        reportNetlinkOnce(FDT_NETLINK_CONNECTOR, static_cast<std::int64_t>(data),
                          "Unhandled enum proc_dn_mcast_op size: %d\n", static_cast<int>(data));
        return false;
      }
      convertNumber(to, from, 4, false);
      return true;
    }
    // A process event: 32 bytes, or 40 since an exit event carries its parent.
    if (data < SHORTEST_EVENT || data > i386record::PROC_EVENT.bytes) {
      reportNetlinkOnce(FDT_NETLINK_CONNECTOR, static_cast<std::int64_t>(data), "Unhandled cn_proc message size: %d\n",
                        static_cast<int>(data));
      return true;
    }
    // Only the host's events get here, so the number is read in the host's order, and before the
    // record's conversion can overwrite it.
    const std::uint32_t what = static_cast<std::uint32_t>(readNumber(from, 4, true));
    if ((what & UNTRANSLATED_EVENTS) != 0) {
      convertRecord(i386record::PROC_EVENT, to, from, EVENT_HEAD_BYTES, true);
      reportNetlinkOnce(FDT_NETLINK_CONNECTOR, what, "Unhandled cn_proc event: %x\n", what);
      return true;
    }
    // Passing the real size makes the record's conversion skip fields that end beyond it, so a
    // 32-byte event is not read past its end.
    convertRecord(i386record::PROC_EVENT, to, from, data, true);
    return true;
  }
  // Data under another identifier has no known layout: towards the subject it passes as it came,
  // from the subject it is refused. A bare header is accepted both ways.
  if (data != 0) {
    reportNetlinkOnce(index, value, "Unhandled NETLINK_CONNECTOR identifier (idx = %d, val = %d)\n",
                      static_cast<int>(index), static_cast<int>(value));
    return put;
  }
  return true;
}

}  // namespace

// Takes no length, so the caller must have made sure that the whole request record is there, as
// the inet_diag case further down does.
void NetlinkPacketHandler::getNetlinkInetDiagDataUsingTargetAddresses(CommonInetDiagReq* destination,
                                                                     CommonInetDiagReq* source) {
  convertRecord(i386record::INET_DIAG_REQ, reinterpret_cast<char*>(destination), reinterpret_cast<char*>(source),
                i386record::INET_DIAG_REQ.bytes, false);
}

void NetlinkPacketHandler::putNetlinkInetDiagDataUsingTargetAddresses(CommonInetDiagMsg* destination,
                                                                     CommonInetDiagMsg* source) {
  const char* from = reinterpret_cast<char*>(source);
  // A message of another family is logged but still converted as the same record, unlike a
  // request, which is refused.
  if (!isInternetFamily(static_cast<std::uint8_t>(from[0]))) {
    reportNetlinkOnce(FDT_NETLINK_INET_DIAG, static_cast<std::uint8_t>(from[0]),
                      "Reached a section of a function which has not yet been implemented.");
  }
  convertRecord(i386record::INET_DIAG_MSG, reinterpret_cast<char*>(destination), reinterpret_cast<char*>(source),
                i386record::INET_DIAG_MSG.bytes, true);
}

void NetlinkPacketHandler::putNetlinkGenericDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination,
                                                                    CommonNetlinkMsgHdr* source) {
  char* from = bytesOf(source);
  // Length and type are read in the host's order, so the source's message header must not have
  // been converted yet. The length has to count at least the 16 header bytes taken off below.
  const std::uint32_t length = static_cast<std::uint32_t>(readNumber(from, 4, true));
  const std::uint16_t type = static_cast<std::uint16_t>(readNumber(from + 4, 2, true));
  const std::size_t payload = length - MESSAGE_HEADER_BYTES;
  // Checked here as well as in convertGeneric, because the command byte is read from the payload
  // before that call.
  if (payload < i386record::GENLMSGHDR.bytes) return;
  // Another family's attributes are its own: only the controller's are walked.
  const std::uint8_t command = static_cast<std::uint8_t>(from[MESSAGE_HEADER_BYTES]);
  bool controller = type == GENL_ID_CTRL;
  // Other commands of the controller get their generic header converted, and their attributes stay
  // as they came.
  if (controller && command != CTRL_CMD_NEWFAMILY && command != CTRL_CMD_DELFAMILY) {
    reportNetlinkOnce(FDT_NETLINK_GENERIC, command, "Unhandled command:");
    controller = false;
  }
  convertGeneric(bytesOf(destination) + MESSAGE_HEADER_BYTES, from + MESSAGE_HEADER_BYTES, payload, true, controller);
}

void NetlinkPacketHandler::putNetlinkConnectorDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination,
                                                                      CommonNetlinkMsgHdr* source) {
  char* from = bytesOf(source);
  const std::uint32_t length = static_cast<std::uint32_t>(readNumber(from, 4, true));
  // Towards the subject convertConnector returns true on every path, so its result is dropped.
  convertConnector(bytesOf(destination) + MESSAGE_HEADER_BYTES, from + MESSAGE_HEADER_BYTES,
                   length - MESSAGE_HEADER_BYTES, true);
}

// Converts the payload of one request from the subject, choosing by the socket's kind; false means
// the request is refused. The destination's message header must already be in the host's order,
// since length and type are read from it, while the payload is read from the source in the
// subject's order.
bool NetlinkPacketHandler::getNetlinkOtherDataUsingTargetAddresses(std::int32_t kind, CommonNetlinkMsgHdr* destination,
                                                                  CommonNetlinkMsgHdr* source) {
  char* to = bytesOf(destination);
  char* from = bytesOf(source);
  const std::uint32_t length = static_cast<std::uint32_t>(readNumber(to, 4, true));
  const std::uint16_t type = static_cast<std::uint16_t>(readNumber(to + 4, 2, true));
  const std::size_t payload = length - MESSAGE_HEADER_BYTES;
  switch (kind) {
    case FDT_NETLINK_AUDIT:
      // The user messages' text passes as it is; other requests carry records of their own.
      if ((type >= AUDIT_FIRST_USER && type <= AUDIT_LAST_USER) ||
          (type >= AUDIT_FIRST_USER2 && type <= AUDIT_LAST_USER2))
        return true;
      // Types outside both user ranges are refused, whatever their payload.
      reportNetlinkOnce(kind, type, "Unhandled AuditNetlink type (%d), size = %d.", static_cast<int>(type),
                        static_cast<int>(length));
      return false;
    case FDT_NETLINK_INET_DIAG: {
      // Only the first form of request, of an internet family, whole.
      const bool known = type == TCPDIAG_GETSOCK || type == DCCPDIAG_GETSOCK;
      const bool whole = payload >= i386record::INET_DIAG_REQ.bytes;
      // The order of the tests matters: the family byte is read only once the payload is known to
      // hold a whole request.
      if (!known || !whole || !isInternetFamily(static_cast<std::uint8_t>(from[MESSAGE_HEADER_BYTES]))) {
        reportNetlinkOnce(kind, type, "Reached a section of a function which has not yet been implemented.");
        return false;
      }
      getNetlinkInetDiagDataUsingTargetAddresses(
          reinterpret_cast<CommonInetDiagReq*>(to + MESSAGE_HEADER_BYTES),
          reinterpret_cast<CommonInetDiagReq*>(from + MESSAGE_HEADER_BYTES));
      return true;
    }
    case FDT_NETLINK_GENERIC:
      // The controller's requests carry its attributes (a lookup by name).
      convertGeneric(to + MESSAGE_HEADER_BYTES, from + MESSAGE_HEADER_BYTES, payload, false, type == GENL_ID_CTRL);
      return true;
    case FDT_NETLINK_CONNECTOR:
      // False comes back for a short message, a wrong operation size or data under an unknown
      // identifier.
      return convertConnector(to + MESSAGE_HEADER_BYTES, from + MESSAGE_HEADER_BYTES, payload, false);
    // A kind without a case here is refused without a log line.
    default:
      return false;
  }
}
