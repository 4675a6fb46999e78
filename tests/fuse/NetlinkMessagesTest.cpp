// The netlink conversions, message by message: each case is written once, field by field,
// and built twice, in the host's order (what the kernel writes or is handed) and in the
// subject's little-endian order. Every buffer ends against an inaccessible page, so a walk
// that reads or writes past its bytes faults the test.
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/fib_rules.h>
#include <linux/gen_stats.h>
#include <linux/genetlink.h>
#include <linux/inet_diag.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The one event value for which connector() writes typed event data; another value makes it fall
// back to raw host-order bytes.
constexpr std::uint32_t FORK_EVENT = 1;

// One side's bytes of a case: numbers in that side's order, everything else as given.
class Wire {
 public:
  explicit Wire(bool little) : little(little) {}
  // Appends the low width bytes of value, for widths 2, 4 and 8. In the subject's order 0x0102 at
  // width 2 becomes the bytes 02 01; in the host's order the bytes are copied from memory as the
  // host stores them.
  Wire& number(std::uint64_t value, int width) {
    std::uint8_t bytes[8];
    if (little) {
      for (int i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    } else if (width == 2) {
      // The value is narrowed before the copy because memcpy takes the bytes at the lowest
      // address. On a big-endian host the first two bytes of the 64-bit value would be its high,
      // zero ones.
      const std::uint16_t half = static_cast<std::uint16_t>(value);
      std::memcpy(bytes, &half, 2);
    } else if (width == 4) {
      const std::uint32_t word = static_cast<std::uint32_t>(value);
      std::memcpy(bytes, &word, 4);
    } else {
      std::memcpy(bytes, &value, 8);
    }
    data.insert(data.end(), bytes, bytes + width);
    return *this;
  }
  // A single byte has no order, so it goes through raw() and comes out the same on both sides.
  Wire& u8(std::uint8_t value) { return raw({value}); }
  Wire& u16(std::uint16_t value) { return number(value, 2); }
  Wire& u32(std::uint32_t value) { return number(value, 4); }
  Wire& u64(std::uint64_t value) { return number(value, 8); }
  // For bytes that must be the same on both sides: network-order addresses and ports, hardware
  // addresses, zero padding and payloads that the conversion leaves alone. A number written this
  // way is not reordered.
  Wire& raw(const Bytes& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The terminating zero is part of the payload, so an enclosing attribute counts it: "lo" gives 3
  // bytes and an attribute length of 7, then one byte of padding.
  Wire& text(const std::string& value) {
    data.insert(data.end(), value.begin(), value.end());
    data.push_back(0);
    return *this;
  }
  // Rounds up the size of the whole buffer, not of the last piece. This gives the right padding as
  // long as attributes and messages start on a multiple of four.
  Wire& pad() {
    while (data.size() % 4 != 0) data.push_back(0);
    return *this;
  }
  // Writes a placeholder header, lets payload append to this same Wire, then fills in the length.
  // The length counts the 4-byte header but not this attribute's own padding, so a one-byte
  // payload gives length 5 and takes 8 bytes. Because payload gets the same Wire, attributes nest
  // to any depth, and a parent's length includes the padding of its children.
  Wire& attribute(std::uint16_t type, const std::function<void(Wire&)>& payload) {
    // Kept as an index rather than a pointer, since the payload's appends may reallocate the
    // vector.
    const std::size_t at = data.size();
    u16(0).u16(type);
    payload(*this);
    patch(at, data.size() - at, 2);
    return pad();
  }
  // A message: length, type, flags, sequence 7, port 0, then its payload; padded.
  Wire& message(std::uint16_t type, std::uint16_t flags, const std::function<void(Wire&)>& payload) {
    // Messages can follow one another in one buffer, so the length is measured from this message's
    // start and not from the start of the data.
    const std::size_t at = data.size();
    u32(0).u16(type).u16(flags).u32(7).u32(0);
    payload(*this);
    // As with attributes, the trailing padding is not counted: a one-byte payload gives length 17,
    // though the message takes 20 bytes.
    patch(at, data.size() - at, 4);
    return pad();
  }
  // A length written over, in this side's order.
  void patch(std::size_t at, std::uint64_t value, int width) {
    // A temporary Wire with the same order encodes the number, so a rewritten length matches the
    // bytes around it. The range from at to at + width must already exist in data, because this
    // overwrites and does not grow it.
    Wire bytes(little);
    bytes.number(value, width);
    std::memcpy(&data[at], bytes.data.data(), static_cast<std::size_t>(width));
  }

  bool little;
  Bytes data;
};

using Build = std::function<void(Wire&)>;
// Runs the build on a fresh Wire. The same build is run again by subjectOf(), so it must depend on
// nothing but the Wire and its captured values, or the two sides would describe different
// messages.
Bytes hostOf(const Build& build) {
  Wire wire(false);
  build(wire);
  return wire.data;
}
Bytes subjectOf(const Build& build) {
  Wire wire(true);
  build(wire);
  return wire.data;
}

// Bytes placed so that their last byte lies just before an inaccessible page.
class Fenced {
 public:
  // Maps two pages, closes the second and puts the bytes at the end of the first. The bytes must
  // therefore fit in one page. An access before the start of the buffer does not fault unless it
  // leaves the page, so the fence guards the end.
  explicit Fenced(const Bytes& bytes) : length(bytes.size()) {
    const long page = sysconf(_SC_PAGESIZE);
    area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(area + page, page, PROT_NONE);
    size = page;
    // The address depends on the length: 76 bytes start on a multiple of four, while the 30-byte
    // cut delivery starts two bytes off one. With length 0 this is the first inaccessible byte, so
    // even a one-byte read faults.
    at = area + page - length;
    if (length != 0) std::memcpy(at, bytes.data(), length);
  }
  // The object owns its mapping and releases both pages here, so it must not be copied: a copy
  // would unmap the same pages a second time.
  ~Fenced() { munmap(area, 2 * size); }
  // Copies the bytes out, so that the result outlives the mapping.
  Bytes bytes() const { return Bytes(at, at + length); }
  char* at;
  std::size_t length;

 private:
  char* area;
  long size;
};

// Runs the kernel-to-subject direction and returns the buffer as the subject would find it.
Bytes received(std::int32_t kind, const Bytes& host) {
  Fenced buffer(host);
  // The same address is given for both buffer arguments, so the conversion works in place and the
  // result is read back from where the input lay.
  NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(kind, buffer.at, buffer.at, buffer.length);
  return buffer.bytes();
}

// Runs the subject-to-kernel direction in place. The return value tells whether the request may go
// out; host receives the buffer's contents in either case, including after a refusal.
bool sent(std::int32_t kind, const Bytes& subject, Bytes* host) {
  Fenced buffer(subject);
  const bool sendable = NetlinkPacketHandler::getNetlinkBufferUsingTargetAddresses(kind, buffer.at, buffer.at,
                                                                                  buffer.length);
  *host = buffer.bytes();
  return sendable;
}

std::string logOf(const std::function<void()>& call) {
  // Googletest allows one stderr capture at a time, so call must not itself use logOf().
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// ---- pieces of messages ----

void linkHeader(Wire& w, std::int32_t index, std::uint32_t flags) {
  // Sixteen bytes: two single bytes, a 16-bit number and three 32-bit ones. A message holding just
  // this header has length 32, the size that the refused link change logs.
  w.u8(AF_UNSPEC).u8(0).u16(772).u32(static_cast<std::uint32_t>(index)).u32(flags).u32(0);
}

void link(Wire& w, std::int32_t index, const char* name) {
  linkHeader(w, index, 0x10049);
  w.attribute(IFLA_IFNAME, [name](Wire& a) { a.text(name); });
  // A hardware address is a byte string, so it is written raw and must arrive unreversed.
  w.attribute(IFLA_ADDRESS, [](Wire& a) { a.raw({2, 0, 0, 0, 0, 1}); });
  w.attribute(IFLA_MTU, [](Wire& a) { a.u32(65536); });
  w.attribute(IFLA_STATS, [](Wire& a) {
    // Each counter has its own value, from 0x01020301 to 0x01020317, so one that is skipped, moved
    // or left in the wrong order shows in the comparison.
    for (std::uint32_t i = 1; i <= 23; ++i) a.u32(0x01020300 + i);
  });
}

// A link as this host's kernel sends it, with the attributes of today's kernels.
void todaysLink(Wire& w) {
  linkHeader(w, 2, 0x11043);
  w.attribute(IFLA_GROUP, [](Wire& a) { a.u32(5); });
  w.attribute(IFLA_MIN_MTU, [](Wire& a) { a.u32(68); });
  // The first counter has eight different bytes, so swapping it as two 32-bit halves gives a
  // different result from swapping it as one 64-bit number.
  w.attribute(IFLA_STATS64, [](Wire& a) { a.u64(0x0102030405060708ull).u64(9); });
  w.attribute(IFLA_LINKINFO, [](Wire& a) {
    a.attribute(IFLA_INFO_KIND, [](Wire& b) { b.text("veth"); });
    // The driver's own data passes as it came.
    a.attribute(IFLA_INFO_DATA, [](Wire& b) { b.raw({0, 0, 0, 1}); });
  });
  // Three levels: the attribute, one entry whose type is an address family, then that family's own
  // attributes. The same type number can mean different things under different families, so the
  // walk has to know which one it is in.
  w.attribute(IFLA_AF_SPEC, [](Wire& a) {
    a.attribute(AF_INET, [](Wire& b) {
      b.attribute(1, [](Wire& c) { c.u32(1).u32(0x10000).u32(3); });
    });
    a.attribute(AF_INET6, [](Wire& b) {
      b.attribute(IFLA_INET6_FLAGS, [](Wire& c) { c.u32(0x80000000u); });
      // 64-bit counters at 4-byte alignment.
      b.attribute(IFLA_INET6_STATS, [](Wire& c) { c.u64(3).u64(0x1122334455667788ull); });
      b.attribute(IFLA_INET6_ADDR_GEN_MODE, [](Wire& c) { c.u8(1); });
    });
  });
  // A type newer than the headers: as the kernel wrote it.
  w.attribute(62, [](Wire& a) { a.raw({0, 0, 0, 9}); });
}

// flags goes into the 32-bit IFA_FLAGS attribute; the flags byte in the header stays 0x80 whatever
// the caller passes. The payload is 60 bytes, so a message built from it has length 76.
void address(Wire& w, std::uint32_t flags) {
  w.u8(AF_INET).u8(24).u8(0x80).u8(0).u32(2);
  // IPv4 addresses are in network order on both sides, so they are raw and must not be swapped.
  w.attribute(IFA_ADDRESS, [](Wire& a) { a.raw({10, 9, 0, 1}); });
  w.attribute(IFA_LOCAL, [](Wire& a) { a.raw({10, 9, 0, 1}); });
  w.attribute(IFA_LABEL, [](Wire& a) { a.text("v0"); });
  w.attribute(IFA_FLAGS, [flags](Wire& a) { a.u32(flags); });
  w.attribute(IFA_CACHEINFO, [](Wire& a) { a.u32(0xFFFFFFFFu).u32(0xFFFFFFFEu).u32(0x102).u32(0x304); });
}

void route(Wire& w) {
  w.u8(AF_INET).u8(24).u8(0).u8(0).u8(RT_TABLE_MAIN).u8(RTPROT_KERNEL).u8(RT_SCOPE_LINK).u8(RTN_UNICAST);
  w.u32(RTM_F_CLONED);
  w.attribute(RTA_TABLE, [](Wire& a) { a.u32(254); });
  w.attribute(RTA_DST, [](Wire& a) { a.raw({10, 9, 0, 0}); });
  w.attribute(RTA_OIF, [](Wire& a) { a.u32(2); });
  w.attribute(RTA_GATEWAY, [](Wire& a) { a.raw({10, 9, 0, 254}); });
  // Metrics are nested attributes of mixed kinds: the MTU is a number to convert, the congestion
  // control name is text to keep. Treating the whole nest as 32-bit words would scramble the name.
  w.attribute(RTA_METRICS, [](Wire& a) {
    a.attribute(RTAX_MTU, [](Wire& b) { b.u32(1400); });
    a.attribute(RTAX_CC_ALGO, [](Wire& b) { b.text("cubic"); });
  });
}

void neighbour(Wire& w) {
  // The header mixes widths: the state is a 16-bit number followed by two single bytes, so these
  // four bytes cannot be swapped as one word.
  w.u8(AF_INET).raw({0, 0, 0}).u32(2).u16(NUD_REACHABLE).u8(0).u8(RTN_UNICAST);
  w.attribute(NDA_DST, [](Wire& a) { a.raw({10, 9, 0, 2}); });
  w.attribute(NDA_LLADDR, [](Wire& a) { a.raw({2, 0, 0, 0, 0, 2}); });
  w.attribute(NDA_CACHEINFO, [](Wire& a) { a.u32(1).u32(2).u32(3).u32(4); });
  w.attribute(NDA_PROBES, [](Wire& a) { a.u32(0x10203); });
}

void rule(Wire& w) {
  w.u8(AF_INET).u8(0).u8(0).u8(0).u8(RT_TABLE_MAIN).u8(0).u8(0).u8(FR_ACT_TO_TBL).u32(FIB_RULE_INVERT);
  w.attribute(FRA_PRIORITY, [](Wire& a) { a.u32(32766); });
  w.attribute(FRA_TABLE, [](Wire& a) { a.u32(254); });
  // A one-byte value: the attribute has length 5 and is padded to 8. The three padding bytes are
  // not part of the value.
  w.attribute(FRA_PROTOCOL, [](Wire& a) { a.u8(2); });
}

// Twenty bytes: the family, three bytes of padding and four 32-bit numbers. Used alone as the
// queue dump request and as the start of the queue messages.
void queueHeader(Wire& w) { w.u8(AF_UNSPEC).raw({0, 0, 0}).u32(2).u32(0x10000).u32(0xFFFFFFFFu).u32(2); }

void pfifoFast(Wire& w) {
  queueHeader(w);
  w.attribute(TCA_KIND, [](Wire& a) { a.text("pfifo_fast"); });
  // The options have no layout of their own; it follows from the queue's kind, given in the
  // attribute before. Here it is one 32-bit number and sixteen single bytes, which stay in place.
  w.attribute(TCA_OPTIONS, [](Wire& a) { a.u32(3).raw({1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}); });
  w.attribute(TCA_STATS2, [](Wire& a) {
    // The host's record is 4 bytes longer: the subject reads the part it knows.
    a.attribute(TCA_STATS_BASIC, [](Wire& b) { b.u64(0x100000002ull).u32(3).raw({0, 0, 0, 0}); });
    a.attribute(TCA_STATS_RATE_EST, [](Wire& b) { b.u32(4).u32(5); });
    a.attribute(TCA_STATS_QUEUE, [](Wire& b) { b.u32(6).u32(7).u32(8).u32(9).u32(10); });
  });
  w.attribute(TCA_STATS, [](Wire& a) {
    // A 64-bit number whose halves differ. Big-endian bytes 00 00 00 01 00 00 00 02 must become 02
    // 00 00 00 01 00 00 00; two separate 32-bit swaps would leave the halves exchanged.
    a.u64(0x100000002ull);
    // Seven words, 3 to 9, follow the 8-byte counter, making 36 bytes before the 4-byte tail.
    for (std::uint32_t i = 3; i <= 9; ++i) a.u32(i);
    a.raw({0, 0, 0, 0});  // the host's tail
  });
}

void diagnosticsReply(Wire& w) {
  // The ports and the two 16-byte addresses are in network order: 1F 90 is port 8080 on either
  // side. The 32-bit numbers after them are converted. The record is 72 bytes long.
  w.u8(AF_INET).u8(10).u8(0).u8(0).raw({0x1F, 0x90, 0, 0}).raw(Bytes(16, 0)).raw(Bytes(16, 0));
  w.u32(0).u32(0x1234).u32(0x5678).u32(0).u32(1).u32(2).u32(1000).u32(0x31337);
}

// A 60-byte request. The family is the part that varies, and it decides the outcome: AF_INET and
// AF_INET6 are sent, AF_UNIX is refused.
void diagnosticsRequest(Wire& w, std::uint8_t family) {
  w.u8(family).u8(0).u8(0).u8(0).raw({0x1F, 0x90, 0, 0}).raw(Bytes(32, 0));
  w.u32(0).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(0xFFF).u32(0);
}

void controllerReply(Wire& w, std::uint8_t command) {
  w.u8(command).u8(2).u16(0);
  // A 16-bit value, so the attribute has length 6 and two bytes of padding. Converting it as a
  // 32-bit number would move the value into the padding.
  w.attribute(CTRL_ATTR_FAMILY_ID, [](Wire& a) { a.u16(0x1d); });
  w.attribute(CTRL_ATTR_FAMILY_NAME, [](Wire& a) { a.text("nlctrl"); });
  w.attribute(CTRL_ATTR_VERSION, [](Wire& a) { a.u32(2); });
  w.attribute(CTRL_ATTR_HDRSIZE, [](Wire& a) { a.u32(0); });
  w.attribute(CTRL_ATTR_MAXATTR, [](Wire& a) { a.u32(10); });
  w.attribute(CTRL_ATTR_OPS, [](Wire& a) {
    // The entries form a list: the type of each is its position, 1 to 3, and its contents are
    // attributes again. The ids run from 3 to 5, so an entry's id differs from its position.
    for (std::uint16_t i = 1; i <= 3; ++i) {
      a.attribute(i, [i](Wire& b) {
        b.attribute(CTRL_ATTR_OP_ID, [i](Wire& c) { c.u32(i + 2u); });
        b.attribute(CTRL_ATTR_OP_FLAGS, [](Wire& c) { c.u32(0x0e); });
      });
    }
  });
  w.attribute(CTRL_ATTR_MCAST_GROUPS, [](Wire& a) {
    a.attribute(1, [](Wire& b) {
      b.attribute(CTRL_ATTR_MCAST_GRP_NAME, [](Wire& c) { c.text("notify"); });
      b.attribute(CTRL_ATTR_MCAST_GRP_ID, [](Wire& c) { c.u32(0x10); });
    });
  });
}

// Attributes of another family, or of a command the controller's table has not: as received.
void keptAttributes(Wire& w, std::uint8_t command) {
  w.u8(command).u8(1).u16(0);
  // An attribute as a big-endian host would lay it out: length 8, type 1, value 5. It is raw, so
  // the expected result keeps even the attribute's header untouched, and only the message and
  // command headers change order.
  w.raw({0, 8, 0, 1, 0, 0, 0, 5});
}

void connector(Wire& w, std::uint32_t event) {
  // The 16-bit 40 is the length of the event that follows: 4 + 4 + 8 bytes of event header and 24
  // bytes of data. Both branches below must fill those 24 bytes.
  w.u32(CN_IDX_PROC).u32(CN_VAL_PROC).u32(3).raw({0, 0, 0, 0}).u16(40).u16(0);
  w.u32(event).u32(1).u64(0x0000000100000002ull);
  if (event == FORK_EVENT) {
    w.u32(100).u32(100).u32(200).u32(201).raw(Bytes(8, 0));
  } else {
    // Data of an event without a layout here: as the kernel wrote it.
    Wire host(false);
    host.u32(100).u32(100).u32(200).u32(201).raw(Bytes(8, 0));
    w.raw(host.data);
  }
}

void acknowledgement(Wire& w, std::int32_t error, std::uint16_t type) {
  // The error code is followed by the header of the message it answers, 16 bytes that need
  // converting too. The quoted length of 76 describes that earlier message; only its header is
  // here, so the conversion must not walk 76 bytes. A negative error is carried as its two's
  // complement bits.
  w.u32(static_cast<std::uint32_t>(error)).u32(76).u16(type).u16(NLM_F_REQUEST | NLM_F_ACK).u32(7).u32(0);
}

// ---- receiving ----

struct Delivered {
  const char* name;
  std::int32_t kind;
  // Run twice, by hostOf() for the input and by subjectOf() for the expected result.
  Build build;
  const char* log;  // a line the conversion logs, or null
};

TEST(NetlinkMessages, WhatTheKernelSendsReachesTheSubjectInItsOrder) {
  const Delivered cases[] = {
      {"a link dump and its end", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         // Three links in one buffer, so the walk has to step from message to message. index is
         // captured by value because each message needs its own number and name.
         for (std::int32_t index = 1; index <= 3; ++index)
           w.message(RTM_NEWLINK, NLM_F_MULTI, [index](Wire& m) { link(m, index, index == 1 ? "lo" : "v0"); });
         w.message(NLMSG_DONE, NLM_F_MULTI, [](Wire& m) { m.u32(0); });
       },
       nullptr},
      {"a link of today's kernel", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_NEWLINK, 0, todaysLink); }, "Unsupported link rtaType (62, size 4)."},
      {"addresses, added and removed", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_NEWADDR, 0, [](Wire& m) { address(m, 0x80); });
         w.message(RTM_DELADDR, 0, [](Wire& m) { address(m, 0x80); });
       },
       nullptr},
      {"routes, added and removed", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_NEWROUTE, 0, route);
         w.message(RTM_DELROUTE, 0, route);
       },
       nullptr},
      {"links, neighbours and rules removed", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_DELLINK, 0, [](Wire& m) { link(m, 4, "v1"); });
         w.message(RTM_NEWNEIGH, 0, neighbour);
         w.message(RTM_DELNEIGH, 0, neighbour);
         w.message(RTM_NEWRULE, 0, rule);
         w.message(RTM_DELRULE, 0, rule);
       },
       nullptr},
      {"a pfifo_fast queue", FDT_NETLINK_ROUTE, [](Wire& w) { w.message(RTM_NEWQDISC, 0, pfifoFast); }, nullptr},
      {"a noqueue queue as this host's kernel gives it", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_NEWQDISC, 0, [](Wire& m) {
           queueHeader(m);
           m.attribute(TCA_KIND, [](Wire& a) { a.text("noqueue"); });
           m.attribute(TCA_HW_OFFLOAD, [](Wire& a) { a.u8(0); });
           // The statistics hold just the queue part, so the nested attributes have to be found by
           // type and not by position.
           m.attribute(TCA_STATS2, [](Wire& a) {
             a.attribute(TCA_STATS_QUEUE, [](Wire& b) { b.u32(0).u32(0).u32(1).u32(0).u32(0); });
           });
         });
       },
       nullptr},
      {"options of another queue", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_NEWQDISC, 0, [](Wire& m) {
           queueHeader(m);
           m.attribute(TCA_KIND, [](Wire& a) { a.text("tbf"); });
           // The kind has no known options layout, so the eight bytes are raw and expected
           // unchanged, together with a log line naming the kind.
           m.attribute(TCA_OPTIONS, [](Wire& a) { a.raw({0, 1, 2, 3, 4, 5, 6, 7}); });
         });
       },
       "Unknown scheduling id: tbf"},
      {"a queue message shorter than its header", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_NEWQDISC, 0, [](Wire& m) { m.raw({0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0}); }); },
       nullptr},
      {"socket diagnostics", FDT_NETLINK_INET_DIAG,
       [](Wire& w) {
         w.message(TCPDIAG_GETSOCK, NLM_F_MULTI, diagnosticsReply);
         w.message(NLMSG_DONE, NLM_F_MULTI, [](Wire& m) { m.u32(0); });
       },
       nullptr},
      {"the controller's answer to a lookup", FDT_NETLINK_GENERIC,
       [](Wire& w) { w.message(GENL_ID_CTRL, 0, [](Wire& m) { controllerReply(m, CTRL_CMD_NEWFAMILY); }); }, nullptr},
      {"another family's reply", FDT_NETLINK_GENERIC,
       [](Wire& w) { w.message(20, 0, [](Wire& m) { keptAttributes(m, 1); }); }, nullptr},
      {"a controller command outside the table", FDT_NETLINK_GENERIC,
       [](Wire& w) { w.message(GENL_ID_CTRL, 0, [](Wire& m) { keptAttributes(m, 3); }); }, "Unhandled command:"},
      {"a fork event", FDT_NETLINK_CONNECTOR,
       [](Wire& w) { w.message(NLMSG_DONE, 0, [](Wire& m) { connector(m, FORK_EVENT); }); }, nullptr},
      {"an event without a layout here", FDT_NETLINK_CONNECTOR,
       [](Wire& w) { w.message(NLMSG_DONE, 0, [](Wire& m) { connector(m, 0x40000000u); }); },
       "Unhandled cn_proc event: 40000000"},
      {"an audit acknowledgement", FDT_NETLINK_AUDIT,
       [](Wire& w) { w.message(NLMSG_ERROR, 0, [](Wire& m) { acknowledgement(m, 0, 1100); }); }, nullptr},
      {"a refusal on a connector socket", FDT_NETLINK_CONNECTOR,
       [](Wire& w) { w.message(NLMSG_ERROR, 0, [](Wire& m) { acknowledgement(m, -ECONNREFUSED, 3); }); }, nullptr},
      {"an end of dump without its status", FDT_NETLINK_ROUTE, [](Wire& w) { w.message(NLMSG_DONE, 0, [](Wire&) {}); },
       "Unexpected NLMSG_DONE message length for dump request: 16 rather than 4\n"},
  };
  for (const Delivered& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes got;
    const std::string log = logOf([&] { got = received(c.kind, hostOf(c.build)); });
    EXPECT_EQ(got, subjectOf(c.build));
    // Null makes no claim about the log; it does not require the conversion to be silent.
    if (c.log != nullptr) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
}

TEST(NetlinkMessages, AnUnknownKindsMessagesKeepTheirPayloadAndLogOncePerKind) {
  const Build build = [](Wire& w) { w.message(19, 0, [](Wire& m) { m.raw({0, 0, 0, 1}); }); };
  // The log is expected the first time a kind is delivered, so no earlier test in the same process
  // may have received one of these kinds.
  for (std::int32_t kind : {FDT_NETLINK_USERSOCK, FDT_NETLINK_SELINUX, FDT_NETLINK_ISCSI}) {
    SCOPED_TRACE(kind);
    const char* text = "Unhandled descriptor type (";
    Bytes got;
    const std::string first = logOf([&] { got = received(kind, hostOf(build)); });
    // The payload is raw: the message header is still converted for an unknown kind, but nothing
    // after it.
    EXPECT_EQ(got, subjectOf(build));
    EXPECT_NE(first.find(text + std::to_string(kind) + ")."), std::string::npos) << first;
    // Searches for the text without the kind, so a repeated line fails the test whichever kind it
    // names.
    EXPECT_EQ(logOf([&] { received(kind, hostOf(build)); }).find(text), std::string::npos);
  }
}

// The hostile and the cut: every call returns, nothing past the bytes is touched.
TEST(NetlinkMessages, MalformedOrCutDeliveriesConvertWhatIsWhole) {
  // A message cut inside its payload: its header alone, so the subject reads the length.
  const Bytes whole = hostOf([](Wire& w) { w.message(RTM_NEWADDR, 0, [](Wire& m) { address(m, 1); }); });
  // The header claims 76 bytes but 30 are delivered: the header, the 8-byte address header and 6
  // bytes of the first attribute.
  const Bytes cut(whole.begin(), whole.begin() + 30);
  Bytes expected = subjectOf([](Wire& w) { w.message(RTM_NEWADDR, 0, [](Wire& m) { address(m, 1); }); });
  expected.resize(16);
  // After the 16 converted header bytes come the 14 remaining ones exactly as delivered, still in
  // the host's order.
  expected.insert(expected.end(), cut.begin() + 16, cut.end());
  EXPECT_EQ(received(FDT_NETLINK_ROUTE, cut), expected);
  // Less than a header arrived: as received.
  const Bytes ten(whole.begin(), whole.begin() + 10);
  // Ten bytes do not hold the 16-byte message header, so not even the length field is converted.
  EXPECT_EQ(received(FDT_NETLINK_ROUTE, ten), ten);
  EXPECT_EQ(received(FDT_NETLINK_ROUTE, Bytes{}), Bytes{});

  // An attribute of length 0, and one running past its message: the walk ends there, the
  // bad attribute's header converted, the rest as received.
  for (std::uint16_t badLength : {0, 3, 200}) {
    SCOPED_TRACE(badLength);
    const auto build = [badLength](Wire& w) {
      w.message(RTM_NEWLINK, 0, [badLength](Wire& m) {
        linkHeader(m, 1, 1);
        m.attribute(IFLA_MTU, [](Wire& a) { a.u32(1500); });
        // Written by hand because attribute() would fill in the true length.
        m.u16(badLength).u16(IFLA_TXQLEN);
        // Host order in both builds, since the payload after the bad header is expected to stay as
        // received.
        Wire host(false);
        host.u32(1000).u32(1000);
        m.raw(host.data);
      });
    };
    EXPECT_EQ(received(FDT_NETLINK_ROUTE, hostOf(build)), subjectOf(build));
  }
}

// ---- sending ----

struct Request {
  const char* name;
  std::int32_t kind;
  Build build;
  // Whether the conversion should let the request go to the kernel. When it is false, the
  // converted bytes are not compared.
  bool sendable;
  const char* log;
};

TEST(NetlinkMessages, WhatTheSubjectSendsReachesTheHostInItsOrderOrIsRefused) {
  const Request cases[] = {
      {"a link dump with the family byte", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, [](Wire& m) { m.u8(AF_PACKET); }); }, true,
       nullptr},
      {"a link request with its whole header", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_GETLINK, NLM_F_REQUEST, [](Wire& m) { linkHeader(m, 1, 0); }); }, true, nullptr},
      {"two requests in one send", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_GETLINK, NLM_F_REQUEST, [](Wire& m) { linkHeader(m, 1, 0); });
         w.message(RTM_GETLINK, NLM_F_REQUEST, [](Wire& m) { linkHeader(m, 1, 0); });
       },
       true, nullptr},
      {"a route dump with its header and table", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, [](Wire& m) {
           m.u8(AF_INET).raw(Bytes(7, 0)).u32(0);
           m.attribute(RTA_TABLE, [](Wire& a) { a.u32(254); });
         });
       },
       true, nullptr},
      {"a rule dump with its header", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, rule); }, true, nullptr},
      {"a queue dump", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_GETQDISC, NLM_F_REQUEST | NLM_F_DUMP, queueHeader); }, true, nullptr},
      {"an address added and removed", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_ACK, [](Wire& m) { address(m, 0); });
         w.message(RTM_DELADDR, NLM_F_REQUEST | NLM_F_ACK, [](Wire& m) { address(m, 0); });
       },
       true, nullptr},
      {"an address request shorter than its header", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_NEWADDR, NLM_F_REQUEST, [](Wire& m) { m.raw({2, 24, 0, 0}); }); }, true, nullptr},
      {"a route added, a neighbour removed", FDT_NETLINK_ROUTE,
       [](Wire& w) {
         w.message(RTM_NEWROUTE, NLM_F_REQUEST, route);
         w.message(RTM_DELNEIGH, NLM_F_REQUEST, neighbour);
       },
       true, nullptr},
      {"a TCP socket dump", FDT_NETLINK_INET_DIAG,
       [](Wire& w) { w.message(TCPDIAG_GETSOCK, NLM_F_REQUEST | NLM_F_DUMP, [](Wire& m) { diagnosticsRequest(m, AF_INET); }); },
       true, nullptr},
      {"an IPv6 socket dump", FDT_NETLINK_INET_DIAG,
       [](Wire& w) { w.message(DCCPDIAG_GETSOCK, NLM_F_REQUEST | NLM_F_DUMP, [](Wire& m) { diagnosticsRequest(m, AF_INET6); }); },
       true, nullptr},
      {"an audit user message", FDT_NETLINK_AUDIT,
       [](Wire& w) {
         // The payload is text of no fixed layout, here forty times 'x', and has to reach the host
         // unchanged.
         w.message(1100, NLM_F_REQUEST | NLM_F_ACK, [](Wire& m) { m.raw(Bytes(40, 'x')); });
       },
       true, nullptr},
      {"a lookup by name", FDT_NETLINK_GENERIC,
       [](Wire& w) {
         w.message(GENL_ID_CTRL, NLM_F_REQUEST, [](Wire& m) {
           m.u8(CTRL_CMD_GETFAMILY).u8(1).u16(0);
           m.attribute(CTRL_ATTR_FAMILY_NAME, [](Wire& a) { a.text("nl80211"); });
         });
       },
       true, nullptr},
      {"a process connector listen", FDT_NETLINK_CONNECTOR,
       [](Wire& w) {
         w.message(NLMSG_DONE, 0, [](Wire& m) {
           // The 16-bit 4 is the length of the data, a single 32-bit operation, which must be
           // converted along with the connector header.
           m.u32(CN_IDX_PROC).u32(CN_VAL_PROC).u32(0).raw({0, 0, 0, 0}).u16(4).u16(0).u32(PROC_CN_MCAST_LISTEN);
         });
       },
       true, nullptr},
      {"a link change", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_NEWLINK, NLM_F_REQUEST, [](Wire& m) { linkHeader(m, 1, 1); }); }, false,
       "Unhandled RTNetlinkSocketDescriptor type (16), size = 32."},
      {"a route deletion", FDT_NETLINK_ROUTE, [](Wire& w) { w.message(RTM_DELROUTE, NLM_F_REQUEST, route); }, false,
       "Unhandled RTNetlinkSocketDescriptor type (25)"},
      {"a rule change", FDT_NETLINK_ROUTE, [](Wire& w) { w.message(RTM_NEWRULE, NLM_F_REQUEST, rule); }, false,
       "Unhandled RTNetlinkSocketDescriptor type (32)"},
      {"a netconf request", FDT_NETLINK_ROUTE,
       [](Wire& w) { w.message(RTM_GETNETCONF, NLM_F_REQUEST, [](Wire& m) { m.u8(AF_INET); }); }, false,
       "Unhandled RTNetlinkSocketDescriptor type (82), size = 17."},
      {"an audit request other than a user message", FDT_NETLINK_AUDIT,
       [](Wire& w) { w.message(1000, NLM_F_REQUEST, [](Wire& m) { m.u32(0); }); }, false,
       "Unhandled AuditNetlink type (1000), size = 20."},
      {"socket diagnostics of a local family", FDT_NETLINK_INET_DIAG,
       [](Wire& w) { w.message(TCPDIAG_GETSOCK, NLM_F_REQUEST, [](Wire& m) { diagnosticsRequest(m, AF_UNIX); }); },
       false, "Reached a section of a function which has not yet been implemented."},
      {"socket diagnostics of the second form", FDT_NETLINK_INET_DIAG,
       [](Wire& w) { w.message(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST, [](Wire& m) { diagnosticsRequest(m, AF_INET); }); },
       false, nullptr},
      {"socket diagnostics shorter than the request", FDT_NETLINK_INET_DIAG,
       [](Wire& w) { w.message(TCPDIAG_GETSOCK, NLM_F_REQUEST, [](Wire& m) { m.u8(AF_INET).raw(Bytes(7, 0)); }); },
       false, nullptr},
      {"a message on a socket without conversion", FDT_NETLINK_USERSOCK,
       [](Wire& w) { w.message(17, NLM_F_REQUEST, [](Wire& m) { m.u32(0); }); }, false, nullptr},
  };
  for (const Request& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes host;
    bool sendable = false;
    const std::string log = logOf([&] { sendable = sent(c.kind, subjectOf(c.build), &host); });
    EXPECT_EQ(sendable, c.sendable);
    // What a refused request leaves in the buffer is not part of the expectation.
    if (c.sendable) {
      EXPECT_EQ(host, hostOf(c.build));
    }
    if (c.log != nullptr) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
}

// A header that lies, and attributes that do: the header converted, the walk ended, nothing
// read past the bytes sent; the request still goes (the kernel judges it).
TEST(NetlinkMessages, MalformedRequestsGoWithWhatIsWholeConverted) {
  // 0 and 15 are below the 16-byte header, 400 is far above the 32 bytes sent. In each case there
  // is no whole message to walk.
  for (std::uint32_t length : {0u, 15u, 400u}) {
    SCOPED_TRACE(length);
    const auto build = [length](Wire& w) {
      w.message(RTM_GETLINK, NLM_F_REQUEST, [](Wire& m) { linkHeader(m, 1, 0); });
      // Runs after message() has filled in the true length and replaces it in the same order as
      // the rest of the header.
      w.patch(0, length, 4);
    };
    Bytes host;
    EXPECT_TRUE(sent(FDT_NETLINK_ROUTE, subjectOf(build), &host));
    Bytes expected = subjectOf(build);
    const Bytes header = hostOf(build);
    // The expected bytes are the request as sent with its first 16 bytes, false length included,
    // in the host's order. The link header after them is not converted.
    std::copy(header.begin(), header.begin() + 16, expected.begin());
    EXPECT_EQ(host, expected);
  }
  // Attributes of length 0 and 3, one past its message, a nested one longer than its parent,
  // and nestings three deep whose innermost claims more than the buffer.
  const std::function<void(Wire&)> bad[] = {
      [](Wire& m) { m.u16(0).u16(IFA_FLAGS).u32(0x01020304); },
      [](Wire& m) { m.u16(3).u16(IFA_FLAGS).u32(0x01020304); },
      [](Wire& m) { m.u16(64).u16(IFA_FLAGS).u32(0x01020304); },
  };
  // The good IFA_LOCAL attribute comes first, so the walk is already under way when it meets the
  // bad one, which ends the message.
  for (const auto& tail : bad) {
    const auto build = [&tail](Wire& w) {
      w.message(RTM_NEWADDR, NLM_F_REQUEST, [&tail](Wire& m) {
        m.u8(AF_INET).u8(24).u8(0).u8(0).u32(2);
        m.attribute(IFA_LOCAL, [](Wire& a) { a.raw({10, 9, 0, 1}); });
        tail(m);
      });
    };
    Bytes host;
    EXPECT_TRUE(sent(FDT_NETLINK_ROUTE, subjectOf(build), &host));
    // The bad attribute's header in the host's order, its payload as sent.
    Bytes expected = hostOf(build);
    const Bytes subject = subjectOf(build);
    // The message is 40 bytes and needs no padding, so the last four bytes are exactly the bad
    // attribute's payload.
    std::copy(subject.end() - 4, subject.end(), expected.end() - 4);
    EXPECT_EQ(host, expected);
  }
  const auto nested = [](Wire& w) {
    w.message(RTM_GETLINK, NLM_F_REQUEST, [](Wire& m) {
      linkHeader(m, 1, 0);
      m.attribute(IFLA_AF_SPEC, [](Wire& a) {
        a.attribute(AF_INET6, [](Wire& b) {
          b.attribute(IFLA_INET6_FLAGS, [](Wire& c) { c.u32(1); });
          // The innermost claims 4000 bytes; its header is converted, its payload kept.
          b.u16(4000).u16(IFLA_INET6_CONF);
          // Little-endian in both builds, so hostOf() also gives these four bytes as sent: 5 0 0
          // 0.
          Wire kept(true);
          kept.u32(5);
          b.raw(kept.data);
        });
      });
    });
  };
  Bytes host;
  EXPECT_TRUE(sent(FDT_NETLINK_ROUTE, subjectOf(nested), &host));
  Bytes expected = hostOf(nested);
  const Bytes subject = subjectOf(nested);
  std::copy(subject.end() - 4, subject.end(), expected.end() - 4);
  EXPECT_EQ(host, expected);
}

// Each fixed header has one layout on both sides.
TEST(NetlinkMessages, FixedHeadersHaveOneLayoutOnBothSides) {
  // The cases above write each field once, at the same position for both sides. That holds only
  // while these records agree, so a difference here would also undermine the comparisons between
  // hostOf() and subjectOf().
  for (const I386Record* record :
       {&i386record::IFINFOMSG, &i386record::IFADDRMSG, &i386record::RTMSG, &i386record::NDMSG,
        &i386record::FIB_RULE_HDR, &i386record::TCMSG, &i386record::INET_DIAG_REQ, &i386record::INET_DIAG_MSG,
        &i386record::GENLMSGHDR, &i386record::CN_MSG, &i386record::PROC_EVENT, &i386record::RTNL_LINK_IFMAP,
        &i386record::TC_STATS, &i386record::GNET_STATS_BASIC, &i386record::TC_SIZESPEC, &i386record::TC_PRIO_QOPT}) {
    for (std::uint32_t i = 0; i < record->count; ++i) {
      EXPECT_EQ(record->fields[i].host, record->fields[i].subject) << record->name << "." << record->fields[i].name;
      // Checked apart from the line above, because two fields can agree there and still differ in
      // their byte counts.
      EXPECT_EQ(record->fields[i].hostBytes, record->fields[i].subjectBytes) << record->name;
    }
  }
}

}  // namespace
