#pragma once

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/fib_rules.h>
#include <linux/genetlink.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "fuse/syscalls-Slinux/NetlinkAttrIterator.h"

// The fixed headers of netlink messages. Each has one layout on the subject's side and the
// host's, so a message is converted in place, number by number; the host's own types name
// them.
using CommonNetlinkMsgHdr = struct nlmsghdr;
using CommonIfaceInfoMsg = struct ifinfomsg;
using CommonNetlinkRTIfAddrMsg = struct ifaddrmsg;
using CommonNetlinkRouteMsg = struct rtmsg;
using CommonNetlinkRTNeighDiscMsg = struct ndmsg;
using CommonFibRuleHeader = struct fib_rule_hdr;
using CommonTrafficControlMsg = struct tcmsg;
using CommonInetDiagReq = struct inet_diag_req;
using CommonInetDiagMsg = struct inet_diag_msg;
using CommonGenericNetlinkHeader = struct genlmsghdr;
using CommonConnectorMsg = struct cn_msg;
using CommonProcessEvent = struct proc_event;

// Netlink payloads between the subject's byte order and the host's. Every number of a
// message is converted, every other byte copied; no length changes. A message whose layout
// this system does not know is refused before the host sees it (the send drivers answer
// false); one the kernel sends of a type outside the tables keeps its payload as received.
class NetlinkPacketHandler {
 public:
  // A joined or receiving buffer that takes the place of a message's scatter list; the
  // caller frees it (freeBuffer) after the host call.
  struct ConvertedBuffer {
    char* buffer;
    std::size_t length;
    bool refused = false;  // a message of it may not be sent: no buffer
  };

  // The netlink kind of a protocol, whatever the domain and type; -1 for a protocol without
  // one.
  static std::int32_t classifySocketDescriptor(int domain, int type, int protocol);

  // The send direction: every complete message of the subject's length bytes at source into
  // destination in the host's order. False when a message may not be sent (a kind or type
  // without conversion, a request shorter than its record): the caller answers EOPNOTSUPP
  // and makes no host call.
  static bool getNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination, const char* source,
                                                   std::size_t length);
  // The receive direction: every complete message of the length bytes the kernel delivered
  // at source into destination in the subject's order; a message cut short has its header
  // converted when its 16 bytes arrived, and the bytes after it stay as received.
  static void putNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination, const char* source,
                                                   std::size_t length);

  // The end of a dump and an error message (the kernel's side to the subject's); false when
  // the message is not of that type.
  static bool putNetlinkCommonDumpTerminatorUsingTargetAddresses(CommonNetlinkMsgHdr* destination,
                                                                 CommonNetlinkMsgHdr* source);
  static bool putNetlinkErrorUsingTargetAddresses(CommonNetlinkMsgHdr* destination, CommonNetlinkMsgHdr* source);

  // Route messages. The converters take the bytes of attributes after their fixed header
  // and the direction (true when receiving).
  static void putNetlinkRTDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination, CommonNetlinkMsgHdr* source);
  static void convertNetlinkRTLinkUsingTargetAddresses(CommonIfaceInfoMsg* destination, CommonIfaceInfoMsg* source,
                                                       std::size_t length, bool put);
  static void convertNetlinkRTAddressUsingTargetAddresses(CommonNetlinkRTIfAddrMsg* destination,
                                                          CommonNetlinkRTIfAddrMsg* source, std::size_t length,
                                                          bool put);
  static void convertNetlinkRTRouteUsingTargetAddresses(CommonNetlinkRouteMsg* destination,
                                                        CommonNetlinkRouteMsg* source, std::size_t length, bool put);
  static void convertNetlinkRTNeighDiscUsingTargetAddresses(CommonNetlinkRTNeighDiscMsg* destination,
                                                            CommonNetlinkRTNeighDiscMsg* source, std::size_t length,
                                                            bool put);
  static void putFibRuleHeaderUsingTargetAddresses(CommonFibRuleHeader* destination, CommonFibRuleHeader* source,
                                                   std::size_t length, bool put = true);
  // A route request of the subject (the header already converted): false when refused.
  static bool getNetlinkRTDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination, CommonNetlinkMsgHdr* source);

  // Queueing disciplines: the whole payload's length.
  static void convertNetlinkTCMsgUsingTargetAddresses(CommonTrafficControlMsg* destination,
                                                      CommonTrafficControlMsg* source, std::size_t length, bool put);
  static void convertTCAStats(NetlinkAttrIterator* iterator);
  static void convertTCAStats2(NetlinkAttrIterator* iterator);
  static void convertTCAStabs(NetlinkAttrIterator* iterator);

  // Socket diagnostics, the request and the reply.
  static void getNetlinkInetDiagDataUsingTargetAddresses(CommonInetDiagReq* destination, CommonInetDiagReq* source);
  static void putNetlinkInetDiagDataUsingTargetAddresses(CommonInetDiagMsg* destination, CommonInetDiagMsg* source);
  // Generic netlink and its controller's attributes.
  static void putNetlinkGenericDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination, CommonNetlinkMsgHdr* source);
  static void convertNetlinkGenericControlMessageData(NetlinkAttrIterator* iterator);
  static void convertNetlinkGenericControlOpsData(NetlinkAttrIterator* iterator);
  static void convertNetlinkGenericControlMulticastGroupData(NetlinkAttrIterator* iterator);
  // The connector and its process events.
  static void putNetlinkConnectorDataUsingTargetAddresses(CommonNetlinkMsgHdr* destination, CommonNetlinkMsgHdr* source);
  // The subject's requests of the other families (the header already converted): false
  // when refused.
  static bool getNetlinkOtherDataUsingTargetAddresses(std::int32_t kind, CommonNetlinkMsgHdr* destination,
                                                      CommonNetlinkMsgHdr* source);

  // sendmsg: the host vectors' bytes joined and converted, as one buffer; *replaced is set.
  // When a message may not be sent the record says so and holds no buffer.
  static ConvertedBuffer gatherNetlinkIovecUsingTargetAddresses(std::int32_t kind, int* replaced,
                                                                const struct iovec* vectors, std::size_t count);
  // recvmsg: one buffer of the host vectors' total length to receive into; *replaced is set.
  static ConvertedBuffer allocateNetlinkReceiveBuffer(int* replaced, const struct iovec* vectors, std::size_t count);
  // The buffer's bytes spread over the vectors in order, each taking its whole length.
  static void scatterNetlinkBufferToIovec(const struct iovec* vectors, std::size_t count, const char* buffer);
  static void freeBuffer(ConvertedBuffer converted);

  static bool isNetlinkKind(std::int32_t kind);
};

// The nested attributes of a link's protocol information (IPv6's).
void convertProtInfoData(NetlinkAttrIterator* iterator);
