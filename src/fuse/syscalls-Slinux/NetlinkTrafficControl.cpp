// Queueing-discipline messages of a NETLINK_ROUTE socket: the traffic-control header, its
// attributes, the classic statistics, the nested statistics and the size table.
#include <linux/gen_stats.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/NetlinkAttributeWalk.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

using namespace netlinkwalk;

namespace {

constexpr const char* UNHANDLED_TYPE = "Unhandled nla_type: %d\n";
constexpr const char* NO_KIND = "<unknown>";

constexpr AttributeEntry STATISTICS_ENTRIES[] = {
    {TCA_STATS_BASIC, record(i386record::GNET_STATS_BASIC)},
    {TCA_STATS_RATE_EST, words()},
    {TCA_STATS_QUEUE, words()},
};
constexpr AttributeTable STATISTICS = table(STATISTICS_ENTRIES, UNHANDLED_TYPE, false);

constexpr AttributeEntry SIZE_TABLE_ENTRIES[] = {{TCA_STAB_BASE, record(i386record::TC_SIZESPEC)}};
constexpr AttributeTable SIZE_TABLE = table(SIZE_TABLE_ENTRIES, UNHANDLED_TYPE, false);

// TCA_KIND: the queueing discipline the options that follow belong to.
void rememberKind(char*, char* source, std::size_t length, bool put, WalkState* state) {
  // The name as the kernel or the subject wrote it, when it ends inside the payload.
  (void)put;
  if (state != nullptr && length != 0 && std::memchr(source, '\0', length) != nullptr) state->kind = source;
}

// TCA_OPTIONS: the options of the one discipline whose layout is known.
void convertOptions(char* destination, char* source, std::size_t length, bool put, WalkState* state) {
  const char* kind = state != nullptr ? state->kind : NO_KIND;
  if (std::strcmp(kind, "pfifo_fast") == 0) {
    convertRecord(i386record::TC_PRIO_QOPT, destination, source, length, put);
    return;
  }
  reportNetlinkOnce(reinterpret_cast<std::intptr_t>(NO_KIND), static_cast<std::int64_t>(std::strlen(kind)),
                    "Unknown scheduling id: %s\n", kind);
}

constexpr AttributeEntry QUEUE_ENTRIES[] = {
    {TCA_KIND, special(rememberKind)},
    {TCA_OPTIONS, special(convertOptions)},
    {TCA_STATS, record(i386record::TC_STATS)},
    {TCA_STATS2, nested(STATISTICS)},
    {TCA_STAB, nested(SIZE_TABLE)},
    {TCA_CHAIN, word()},
    {TCA_HW_OFFLOAD, copied()},
    {TCA_INGRESS_BLOCK, word()},
    {TCA_EGRESS_BLOCK, word()},
    {TCA_DUMP_FLAGS, words()},
};
constexpr AttributeTable QUEUE = table(QUEUE_ENTRIES, UNHANDLED_TYPE, false);

}  // namespace

void NetlinkPacketHandler::convertNetlinkTCMsgUsingTargetAddresses(CommonTrafficControlMsg* destination,
                                                                  CommonTrafficControlMsg* source, std::size_t length,
                                                                  bool put) {
  // A payload shorter than the header has nothing to convert.
  if (length < i386record::TCMSG.bytes) return;
  char* to = reinterpret_cast<char*>(destination);
  char* from = reinterpret_cast<char*>(source);
  convertRecord(i386record::TCMSG, to, from, i386record::TCMSG.bytes, put);
  NetlinkAttrIterator iterator{to + i386record::TCMSG.bytes, from + i386record::TCMSG.bytes,
                               length - i386record::TCMSG.bytes, static_cast<std::uint8_t>(put)};
  convertTCAStats(&iterator);
}

void NetlinkPacketHandler::convertTCAStats(NetlinkAttrIterator* iterator) {
  WalkState state{NO_KIND};
  walk(iterator, QUEUE, &state);
}

void NetlinkPacketHandler::convertTCAStats2(NetlinkAttrIterator* iterator) { walk(iterator, STATISTICS, nullptr); }

void NetlinkPacketHandler::convertTCAStabs(NetlinkAttrIterator* iterator) { walk(iterator, SIZE_TABLE, nullptr); }
