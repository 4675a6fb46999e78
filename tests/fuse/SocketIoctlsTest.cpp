// The socket route of ioctl through the recorder: the handler by the descriptor's kind, the
// interface requests every family shares, the interface list, the families' own requests
// and hostile arguments. The host's answers are the recorder's, in the host's own layouts.
#include <linux/ethtool.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netipx/ipx.h>

#include "DeviceIoctlFixture.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

namespace {

constexpr std::int32_t INET = 30;  // an IPv4 datagram socket

// The subject's interface request: the name in its 16 bytes, then the union's 16.
Image ifreqNamed(const std::string& name) { return Image().text(name, 16); }

// The structure starts zeroed, so host records built here can be compared byte for byte. The copy
// takes name.size() bytes with no bound of its own, so a name must fit the 16 bytes of ifr_name.
// Using the size instead of looking for a NUL lets a test place bytes after an embedded NUL, as
// "v0\0xy" does below.
struct ifreq hostIfreq(const std::string& name) {
  struct ifreq host = {};
  std::memcpy(host.ifr_name, name.data(), name.size());
  return host;
}

// Runs socket requests against DEVICE, which is an IPv4 datagram socket until a test calls hold
// with another kind. Successful conversions go through runCases tables or through a
// HostCallRecorder whose callback plays the host and fills its answer. Refusals go through
// refusedWith or expectUnconverted, which also require that the host was not called. A kind set by
// hold stays in force for the following calls, so its place in a test matters.
class SocketIoctls : public DeviceIoctlFixture {
 protected:
  std::int32_t kind() const override { return INET; }

  // The request is logged under the handler's name and refused with EPERM, with no host call.
  void expectUnconverted(std::uint32_t request, const std::string& handler) {
    expectUnserved(request, handler, RECORD, EPERM);
  }

  // The answer and the log of a request no host call may be made for.
  std::string refusedWith(std::uint32_t request, int number, std::uint32_t argument = RECORD) {
    HostCallRecorder recorder;
    // googletest allows one stderr capture at a time, so a caller must not have its own open here,
    // and the capture is ended before the expectations run.
    testing::internal::CaptureStderr();
    const Outcome outcome = ioctl(DEVICE, request, argument);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.failedWith(number)) << std::hex << request << ": " << std::dec << outcome.value;
    EXPECT_EQ(recorder.count(), 0u) << std::hex << request;
    return log;
  }
};

// One request that no handler converts is sent through descriptors of many kinds, so the error and
// the log show where each kind was routed. A handler that was reached refuses with EPERM and logs
// its own name; a kind without a handler gives EINVAL, with or without a log.
TEST_F(SocketIoctls, TheDescriptorsKindChoosesTheHandler) {
  struct Case {
    std::int32_t kind;
    const char* handler;  // "": EINVAL without a log; "-": "Socket type %d unimplemented" and EINVAL
  };
  std::vector<Case> cases = {
      {22, "doTunSocketIoctl"},    {23, "doUnixSocketIoctl"},  {25, "doPacketSocketIoctl"},
      {29, "doPacketSocketIoctl"}, {30, "doInetSocketIoctl"},  {31, "doInetSocketIoctl"},
      {33, "doInetSocketIoctl"},   {36, "doInetSocketIoctl"},  {37, "doInet6SocketIoctl"},
      {38, "doInet6SocketIoctl"},  {39, "doInet6SocketIoctl"}, {42, "doInet6SocketIoctl"},
      {47, "doIPXSocketIoctl"},
  };
  // These kinds are refused silently, while those in the next list leave a message. Moving a
  // number between the two lists changes the expected log but not the error, which is EINVAL for
  // both.
  for (std::int32_t quiet : {1, 4, 6, 13, 15, 17, 21, 57, 69}) cases.push_back({quiet, ""});
  for (std::int32_t logged : {0, 5, 14, 16, 24, 32, 40, 41, 43, 46, 48, 56, 58, 68, 70, 75}) cases.push_back({logged, "-"});
  // SIOCBONDENSLAVE: converted by no handler.
  const std::uint32_t request = 0x8990;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    hold(DEVICE, c.kind);
    // Held as a std::string so that the comparisons with "" and "-" compare text; on the const
    // char* they would compare addresses.
    const std::string handler = c.handler;
    const std::string log = refusedWith(request, handler.empty() || handler == "-" ? EINVAL : EPERM);
    if (handler.empty())
      EXPECT_EQ(log, "");
    else if (handler == "-")
      EXPECT_NE(log.find("Socket type " + std::to_string(c.kind) + " unimplemented"), std::string::npos) << log;
    else
      EXPECT_NE(log.find(handler + ":Unimplemented IOCTL 35216 (0x8990) [nr=0x90, type=0x8900, size=0x0, dir=0x0] "
                                   "arg1=9, arg3=0x40100"),
                std::string::npos)
          << log;
  }
  forget(DEVICE);
  // No entry: EBADF.
  EXPECT_TRUE(ioctl(DEVICE, request, RECORD).failedWith(EBADF));
}

// The subject's record is 32 bytes and the host's 40, because the host's map holds two 64-bit
// addresses and widens the union to 24 bytes. A plain copy of the record would therefore be wrong
// in size, and each request is checked for the one union member it uses.
TEST_F(SocketIoctls, InterfaceRequestsConvertTheNameAndOneMember) {
  struct ifreq flags = hostIfreq("v0");
  flags.ifr_flags = 0x1043;
  struct ifreq mtu = hostIfreq("v0");
  mtu.ifr_mtu = 1500;
  struct ifreq queue = hostIfreq("v0");
  queue.ifr_qlen = 1000;
  // The name is left blank because SIOCGIFNAME is asked by index alone. The answer in named
  // carries both name and index, so it also serves SIOCGIFINDEX, which asks by name.
  struct ifreq index = hostIfreq("");
  index.ifr_ifindex = 2;
  struct ifreq named = hostIfreq("v0");
  named.ifr_ifindex = 2;
  struct ifreq map = hostIfreq("v0");
  // Both addresses lie above 4 GiB, so the cut to 32 bits shows: 0x100002000 becomes 0x2000 and
  // 0x100003000 becomes 0x3000 in the subject's record.
  map.ifr_map.mem_start = 0x100002000UL;
  map.ifr_map.mem_end = 0x100003000UL;
  map.ifr_map.base_addr = 0x300;
  map.ifr_map.irq = 5;
  map.ifr_map.dma = 6;
  map.ifr_map.port = 7;
  // The length 5 is needed to keep the bytes behind the NUL: v, 0, NUL, x, y. They match dirtyName
  // below, where positions 3 and 4 are set to x and y.
  struct ifreq address = hostIfreq(std::string("v0\0xy", 5));
  address.ifr_addr.sa_family = AF_INET;
  struct ifreq answeredAddress = address;
  reinterpret_cast<struct sockaddr_in*>(&answeredAddress.ifr_addr)->sin_addr.s_addr = htonl(0x0A090001);
  struct ifreq setAddress = hostIfreq("v0");
  auto* inet = reinterpret_cast<struct sockaddr_in*>(&setAddress.ifr_addr);
  inet->sin_family = AF_INET;
  inet->sin_addr.s_addr = htonl(0x0A090301);
  struct ifreq hardware = hostIfreq("v0");
  hardware.ifr_hwaddr.sa_family = 1;
  const std::uint8_t mac[] = {2, 0, 0, 0, 0, 1};
  std::memcpy(hardware.ifr_hwaddr.sa_data, mac, 6);
  // Four halfwords, of which the first three are input and the fourth is the answer. miiIn copies
  // 6 bytes, so the host must see zero in the fourth place; miiOut copies 8 and brings 0x1234
  // back.
  const std::uint16_t mii[4] = {1, 2, 0, 0x1234};
  struct ifreq miiIn = hostIfreq("v0");
  std::memcpy(&miiIn.ifr_ifru, mii, 6);
  struct ifreq miiOut = hostIfreq("v0");
  std::memcpy(&miiOut.ifr_ifru, mii, 8);
  struct ifreq renamed = hostIfreq("v0");
  std::strcpy(renamed.ifr_newname, "v9");
  // Fills the subject's union so that the extent of the write-back can be seen. Flags replace 2
  // bytes and leave 14 of 0xAB, the MTU replaces 4 and leaves 12, and a hardware address replaces
  // its family and six bytes and leaves 8.
  const Bytes garbage(16, 0xAB);
  // The name's room after its NUL is the subject's: it goes to the host as it is and is
  // not written back.
  const Bytes name = ifreqNamed("v0").raw({}).bytes;
  Bytes dirtyName = name;
  dirtyName[3] = 'x';
  dirtyName[4] = 'y';
  // A row reads: label, the subject's request, its record before the call, the request number the
  // host must get, the record the host must get, the host's answer, and the subject's record
  // afterwards. An empty answer goes with the setters, whose record must come back unchanged.
  const std::vector<RecordCase> cases = {
      {"SIOCGIFFLAGS: the flags alone", 0x8913, Image().raw(name).raw(garbage), 0x8913, bytesOf(hostIfreq("v0")),
       bytesOf(flags), Image().raw(name).u16(0x1043).raw(Bytes(14, 0xAB))},
      {"SIOCSIFFLAGS", 0x8914, Image().raw(name).u16(0x1043).zeros(14), 0x8914, bytesOf(flags), {},
       Image().raw(name).u16(0x1043).zeros(14)},
      {"SIOCGIFMTU", 0x8921, Image().raw(name).raw(garbage), 0x8921, bytesOf(hostIfreq("v0")), bytesOf(mtu),
       Image().raw(name).u32(1500).raw(Bytes(12, 0xAB))},
      {"SIOCSIFMTU", 0x8922, Image().raw(name).u32(1500).zeros(12), 0x8922, bytesOf(mtu), {},
       Image().raw(name).u32(1500).zeros(12)},
      {"SIOCGIFTXQLEN: a 32-bit number", 0x8942, Image().raw(name).zeros(16), 0x8942, bytesOf(hostIfreq("v0")),
       bytesOf(queue), Image().raw(name).u32(1000).zeros(12)},
      {"SIOCGIFINDEX", 0x8933, Image().raw(name).zeros(16), 0x8933, bytesOf(hostIfreq("v0")), bytesOf(named),
       Image().raw(name).u32(2).zeros(12)},
      {"SIOCGIFNAME: the index in, the name back", 0x8910, Image().zeros(16).u32(2).zeros(12), 0x8910,
       bytesOf(index), bytesOf(named), Image().raw(name).u32(2).zeros(12)},
      {"SIOCGIFMAP: start and end as their low 32 bits", 0x8970, Image().raw(name).zeros(16), 0x8970,
       bytesOf(hostIfreq("v0")), bytesOf(map),
       Image().raw(name).u32(0x2000).u32(0x3000).u16(0x300).u8(5).u8(6).u8(7).zeros(3)},
      {"SIOCGIFADDR: name and family in, the address back", 0x8915, Image().raw(dirtyName).u16(2).raw(Bytes(14, 0xAB)),
       0x8915, bytesOf(address), bytesOf(answeredAddress),
       Image().raw(dirtyName).u16(2).zeros(2).raw({10, 9, 0, 1}).zeros(8)},
      {"SIOCSIFADDR", 0x8916, Image().raw(name).u16(2).zeros(2).raw({10, 9, 3, 1}).zeros(8), 0x8916,
       bytesOf(setAddress), {}, Image().raw(name).u16(2).zeros(2).raw({10, 9, 3, 1}).zeros(8)},
      {"SIOCGIFHWADDR: family 1 and six bytes", 0x8927, Image().raw(name).raw(garbage), 0x8927,
       bytesOf(hostIfreq("v0")), bytesOf(hardware),
       Image().raw(name).u16(1).raw({2, 0, 0, 0, 0, 1}).raw(Bytes(8, 0xAB))},
      {"SIOCGMIIREG", 0x8948, Image().raw(name).u16(1).u16(2).u16(0).u16(0).zeros(8), 0x8948, bytesOf(miiIn),
       bytesOf(miiOut), Image().raw(name).u16(1).u16(2).u16(0).u16(0x1234).zeros(8)},
      {"SIOCSIFNAME: the name and the new name", 0x8923, Image().raw(name).text("v9", 16), 0x8923, bytesOf(renamed),
       {}, Image().raw(name).text("v9", 16)},
  };
  runCases(cases);
}

TEST_F(SocketIoctls, ValuesByPointerAndTheTimestamp) {
  struct timeval stamp = {};
  // The seconds need more than 32 bits: 0x100000005 is cut to 5. The host's timeval is 16 bytes
  // against the subject's 8, so the two fields have to be converted one by one.
  stamp.tv_sec = 0x100000005L;
  stamp.tv_usec = 7;
  const std::vector<RecordCase> cases = {
      {"SIOCSPGRP", 0x8902, Image().u32(1234), 0x8902, bytesOf(std::int32_t{1234}), {}, Image().u32(1234)},
      {"SIOCATMARK", 0x8905, Image().u32(0), 0x8905, bytesOf(std::int32_t{0}), bytesOf(std::int32_t{1}),
       Image().u32(1)},
      {"SIOCGSTAMP: the low 32 bits", 0x8906, Image().zeros(8), 0x8906, Bytes(sizeof stamp, 0), bytesOf(stamp),
       Image().u32(5).u32(7)},
  };
  runCases(cases);
}

// Each refusal must come before the host is called, which refusedWith checks through its recorder.
// The descriptor's kind and the bytes at RECORD carry over from one step to the next, so the steps
// cannot be reordered freely.
TEST_F(SocketIoctls, RefusalsBeforeAnyHostCall) {
  // The interface count on every kind that reaches the common handler.
  for (std::int32_t kind : {22, 23, 25, 30, 37, 47}) {
    hold(DEVICE, kind);
    EXPECT_EQ(refusedWith(0x8938, EINVAL), "") << kind;
  }
  // The broadcast address of an IPv6 socket.
  hold(DEVICE, 37);
  EXPECT_EQ(refusedWith(0x8919, EINVAL), "");
  hold(DEVICE, INET);
  // The bridge list: a count above 2047, and another command than the list's.
  Bench::storeBytes(RECORD, Image().u32(1).u32(PAGE).u32(2048));
  refusedWith(0x8940, ENOMEM);
  Bench::storeBytes(RECORD, Image().u32(1).u32(PAGE).u32(0xFFFFFFFF));
  refusedWith(0x8940, ENOMEM);
  // The count 4 is within the limit, so the EPERM and the message can come from the command alone.
  Bench::storeBytes(RECORD, Image().u32(2).u32(PAGE).u32(4));
  EXPECT_NE(refusedWith(0x8940, EPERM).find("Unimplemented command 2."), std::string::npos);
  // A multicast address of another family than IPv4 or none.
  Bench::storeBytes(RECORD, Image().text("v0", 16).u16(AF_INET6).zeros(14));
  refusedWith(0x8931, EAFNOSUPPORT);
  // SIOCOUTQ is the terminals' TIOCOUTQ, which their family does not serve.
  expectUnserved(0x5411, "doTerminalIoctl");
  // Requests no handler converts.
  expectUnconverted(0x8911, "doInetSocketIoctl");  // SIOCSIFLINK
  // 0x8915 is converted for the IPv4 kind in the interface table above, yet it must be refused for
  // kinds 37 and 23. The same number is thus served or not by family, and hold has to come before
  // each expectation.
  hold(DEVICE, 37);
  expectUnconverted(0x8915, "doInet6SocketIoctl");
  hold(DEVICE, 23);
  expectUnconverted(0x8915, "doUnixSocketIoctl");
  hold(DEVICE, 25);
  expectUnconverted(0x8916, "doPacketSocketIoctl");
}

// The list's three 32-bit words become three unsigned longs for the host, and the subject's list
// address is replaced by a host buffer. The indexes written there must then be copied to the
// subject's own address, 0x40 bytes past the record.
TEST_F(SocketIoctls, TheBridgeListWritesTheHostsIndexes) {
  Bench::storeBytes(RECORD, Image().u32(1).u32(RECORD + 0x40).u32(3));
  HostCallRecorder recorder(
      [](const HostCall& call, int*) -> long {
        auto* words = reinterpret_cast<unsigned long*>(call.arguments[2]);
        EXPECT_EQ(words[0], 1UL);
        EXPECT_EQ(words[2], 3UL);
        // The callback writes straight through this pointer, so it has to be a host address with
        // room for the three indexes asked for, not the subject's 32-bit address.
        int* indexes = reinterpret_cast<int*>(words[1]);
        indexes[0] = 4;
        indexes[1] = 7;
        // Two of three slots are filled. The subject gets this 2 as the call's result, and its
        // third slot is expected to be zero.
        return 2;
      });
  const Outcome outcome = ioctl(DEVICE, 0x8940, RECORD);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, 2);
  EXPECT_EQ(Bench::loadBytes(RECORD + 0x40, 12), Image().u32(4).u32(7).u32(0).bytes);
}

// The interface list's host answer: count entries of the host's (40 bytes), an IPv4 address
// each but the last of three, which is another family.
long answerInterfaces(const HostCall& call, std::uint32_t interfaces) {
  auto* list = reinterpret_cast<struct ifconf*>(call.arguments[2]);
  const std::uint32_t room = static_cast<std::uint32_t>(list->ifc_len) / sizeof(struct ifreq);
  if (list->ifc_buf == nullptr) {
    list->ifc_len = static_cast<int>(interfaces * sizeof(struct ifreq));
    return 0;
  }
  const std::uint32_t written = std::min(room, interfaces);
  for (std::uint32_t i = 0; i < written; ++i) {
    // The names run lo, v0, v1, so entry 2 is v1, the one that is given the other family.
    struct ifreq entry = hostIfreq(i == 0 ? "lo" : "v" + std::to_string(i - 1));
    auto* inet = reinterpret_cast<struct sockaddr_in*>(&entry.ifr_addr);
    inet->sin_family = i == 2 ? AF_INET6 : AF_INET;
    inet->sin_addr.s_addr = htonl(i == 0 ? 0x7F000001 : 0x0A090001);
    std::memcpy(list->ifc_buf + i * sizeof entry, &entry, sizeof entry);
  }
  list->ifc_len = static_cast<int>(written * sizeof(struct ifreq));
  return 0;
}

// Lengths have to be converted between 32-byte subject entries and 40-byte host entries in both
// directions. A subject length of 100 holds three whole entries, so the host is given 120 bytes;
// its answer of 120 is told to the subject as 96.
TEST_F(SocketIoctls, TheInterfaceListCountsTheSubjectsEntries) {
  const Bytes lo = Image().text("lo", 16).u16(2).zeros(2).raw({127, 0, 0, 1}).zeros(8);
  const Bytes v0 = Image().text("v0", 16).u16(2).zeros(2).raw({10, 9, 0, 1}).zeros(8);
  struct Case {
    const char* name;
    std::uint32_t length;
    std::uint32_t buffer;
    std::uint32_t interfaces;
    int failure;            // 0: answered
    std::uint32_t told;     // the length the subject is told
    std::uint32_t hostRoom;  // the host buffer's bytes
    Bytes entries;
  };
  const std::uint32_t buffer = RECORD + 0x100;
  // The two rows with 0x7FFFFFFF show that the host's room follows the writable bytes, plus one
  // entry, and not the claimed length. 64 writable bytes hold two entries and give 3 * 40 = 120;
  // 32 hold one and give 80. In the last row the host fills two entries, the second has no place
  // in the subject's memory, and the result is EFAULT.
  const std::vector<Case> cases = {
      {"a null buffer: 32 per interface", 0, 0, 2, 0, 64, 0, {}},
      {"a 64-byte buffer: two entries", 64, buffer, 2, 0, 64, 80, Image().raw(lo).raw(v0)},
      {"a 64-byte buffer, three interfaces: two", 64, buffer, 3, 0, 64, 80, Image().raw(lo).raw(v0)},
      {"a 100-byte buffer, three interfaces: the third's family alone", 100, buffer, 3, 0, 96, 120,
       Image().raw(lo).raw(v0).text("v1", 16).u16(AF_INET6).zeros(14)},
      {"a negative length: no entries", 0xFFFFFFFF, buffer, 2, 0, 0, 0, {}},
      {"0x7fffffff with 64 writable bytes: two entries", 0x7FFFFFFF, endingAt(64), 2, 0, 64, 120,
       Image().raw(lo).raw(v0)},
      {"0x7fffffff with 32 writable bytes: EFAULT", 0x7FFFFFFF, endingAt(32), 2, EFAULT, 0, 80, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill has to come before the record is stored, or it would overwrite it. It also leaves
    // 0xEE around the list, which the check for stray writes relies on.
    Bench::fill(AREA, AREA_END - AREA, 0xEE);
    Bench::storeBytes(RECORD, Image().u32(c.length).u32(c.buffer));
    // -1 stands for a callback that did not run; it differs from the rooms in the table, which
    // start at 0.
    std::int64_t hostRoom = -1;
    HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
      hostRoom = reinterpret_cast<struct ifconf*>(call.arguments[2])->ifc_len;
      return answerInterfaces(call, c.interfaces);
    });
    testing::internal::CaptureStderr();
    const Outcome outcome = ioctl(DEVICE, 0x8912, RECORD);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.count(), 1u);
    if (c.buffer != 0) {
      EXPECT_EQ(hostRoom, c.hostRoom);
    }
    if (c.failure != 0) {
      EXPECT_TRUE(outcome.failedWith(c.failure)) << outcome.value;
      // After a failure the record must still hold the length and the buffer address the subject
      // passed in, although the host did answer.
      EXPECT_EQ(Bench::loadBytes(RECORD, 8), Image().u32(c.length).u32(c.buffer).bytes);
      continue;
    }
    EXPECT_FALSE(outcome.error) << outcome.value;
    EXPECT_EQ(Bench::loadBytes(RECORD, 8), Image().u32(c.told).u32(c.buffer).bytes);
    if (c.buffer == 0) continue;
    Bytes expected = c.entries;
    // One more byte is compared to show that nothing was written behind the last entry. With the
    // negative length this is the sole byte checked. A list that ends at AREA_END has no such byte
    // to read, hence the condition.
    if (c.buffer + expected.size() < AREA_END) expected.push_back(0xEE);
    EXPECT_EQ(Bench::loadBytes(c.buffer, static_cast<std::uint32_t>(expected.size())), expected);
    // A told length of 96 marks the one row in which the third entry, whose family is AF_INET6
    // (10), reaches the subject. The message must appear there and nowhere else.
    EXPECT_EQ(log.find("Family type 10 unimplemented") != std::string::npos, c.told == 96) << log;
  }
}

// Unlike the 0x89xx requests, these numbers change on the way: the two top bits trade places, so
// 0x400454CA goes out as 0x800454CA and 0x800454CF as 0x400454CF, with the lower bits kept.
TEST_F(SocketIoctls, TheTunnelsRequestsTakeTheHostsNumbers) {
  hold(DEVICE, 22);
  struct ifreq asked = hostIfreq("tun%d");
  asked.ifr_flags = 0x1001;
  const std::uint32_t features = 0x7133;
  const std::vector<RecordCase> cases = {
      {"TUNSETIFF: the name back", 0x400454CA, Image().text("tun%d", 16).u16(0x1001).zeros(14), 0x800454CA,
       bytesOf(asked), bytesOf(hostIfreq("tun0")), Image().text("tun0", 16).u16(0x1001).zeros(14)},
      {"TUNGETFEATURES", 0x800454CF, Image().u32(0), 0x400454CF, Bytes(4, 0), bytesOf(features), Image().u32(features)},
  };
  runCases(cases);
}

// The ethtool commands: the host's buffer (the recorder fills it through the request's
// data pointer) converted into the subject's at its data pointer.
TEST_F(SocketIoctls, EthtoolCommandsFromTheHostsBuffers) {
  const std::uint32_t data = RECORD + 0x100;
  struct ethtool_cmd settings = {};
  settings.cmd = 1;
  settings.supported = 0x2F;
  settings.advertising = 0x0F;
  settings.speed = 1000;
  settings.duplex = 1;
  settings.port = 2;
  settings.phy_address = 3;
  settings.transceiver = 4;
  settings.autoneg = 5;
  settings.maxtxpkt = 6;
  settings.maxrxpkt = 7;
  settings.speed_hi = 8;
  struct ethtool_drvinfo driver = {};
  driver.cmd = 3;
  std::strcpy(driver.driver, "veth");
  std::strcpy(driver.version, "1.0");
  std::strcpy(driver.bus_info, "");
  driver.n_stats = 9;
  driver.testinfo_len = 10;
  driver.eedump_len = 11;
  driver.regdump_len = 12;
  struct ethtool_wolinfo wake = {};
  wake.cmd = 5;
  wake.supported = 0x20;
  wake.wolopts = 0x20;
  std::memcpy(wake.sopass, "secret", 6);
  struct ethtool_value level = {7, 0x31};
  struct ethtool_value link = {10, 1};
  struct ethtool_coalesce coalesce = {};
  // The structure is filled as 23 consecutive 32-bit words: the command 14, then 101 to 122. As
  // the values all differ, a field that is swapped or left out in the conversion shows up.
  auto* words = reinterpret_cast<std::uint32_t*>(&coalesce);
  Image coalesced;
  for (std::uint32_t i = 0; i < 23; ++i) {
    words[i] = i == 0 ? 14 : 100 + i;
    coalesced.u32(words[i]);
  }
  struct Case {
    std::uint32_t command;
    Bytes answer;
    Bytes out;
  };
  // 0xEE in an expected output marks bytes the conversion must leave alone: the one after autoneg
  // in command 1, and the 48 between the bus name and the counts in command 3.
  const std::vector<Case> cases = {
      {1, bytesOf(settings),
       Image().u32(1).u32(0x2F).u32(0x0F).u16(1000).u8(1).u8(2).u8(3).u8(4).u8(5).u8(0xEE).u32(6).u32(7).u16(8)},
      {3, bytesOf(driver),
       Image().u32(3).text("veth", 32).text("1.0", 32).zeros(64).raw(Bytes(48, 0xEE)).u32(9).u32(10).u32(11).u32(12)},
      {5, bytesOf(wake), Image().u32(5).u32(0x20).u32(0x20).raw({'s', 'e', 'c', 'r', 'e', 't'})},
      {7, bytesOf(level), Image().u32(7).u32(0x31)},
      {10, bytesOf(link), Image().u32(10).u32(1)},
      {14, bytesOf(coalesce), coalesced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Bench::fill(AREA, AREA_END - AREA, 0xEE);
    Bench::storeBytes(RECORD, Image().text("v0", 16).u32(data).zeros(12));
    Bench::storeBytes(data, Image().u32(c.command));
    std::uint32_t seenCommand = 0;
    HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
      auto* host = reinterpret_cast<struct ifreq*>(call.arguments[2]);
      EXPECT_EQ(call.arguments[1], 0x8946);
      // The command is read before the answer is copied over it. Each answer begins with the same
      // number, so reading afterwards would succeed even if the subject's command had not reached
      // the host's buffer.
      std::memcpy(&seenCommand, host->ifr_data, 4);
      std::memcpy(host->ifr_data, c.answer.data(), c.answer.size());
      return 0;
    });
    EXPECT_FALSE(ioctl(DEVICE, 0x8946, RECORD).error);
    EXPECT_EQ(seenCommand, c.command);
    EXPECT_EQ(Bench::loadBytes(data, static_cast<std::uint32_t>(c.out.size())), c.out);
  }
  // ETHTOOL_SSET is refused before the host call; an unmapped data pointer gives EFAULT.
  Bench::storeBytes(data, Image().u32(2));
  EXPECT_NE(refusedWith(0x8946, EPERM).find("Unimplemented ethtool cmd 2"), std::string::npos);
  Bench::storeBytes(RECORD, Image().text("v0", 16).u32(UNMAPPED).zeros(12));
  refusedWith(0x8946, EFAULT);
  // The command itself can be read, but 20 bytes are too few for the settings of command 1, whose
  // converted fields run to 46. The lack of room must be found before the host call.
  Bench::storeBytes(RECORD, Image().text("v0", 16).u32(endingAt(20)).zeros(12));
  Bench::storeBytes(endingAt(20), Image().u32(1));
  refusedWith(0x8946, EFAULT);
}

TEST_F(SocketIoctls, RoutingEntriesCopyTheDeviceName) {
  const std::uint32_t name = RECORD + 0x200;
  // Builds the subject's routing entry with a given device pointer. The eight bytes behind the
  // destination address hold 0xAB on purpose, since the host is expected to see zeros there.
  auto entry = [&](std::uint32_t device) {
    return Image()
        .u32(0)
        .u16(2).zeros(2).raw({10, 9, 4, 0}).raw(Bytes(8, 0xAB))
        .u16(2).zeros(2).raw({10, 9, 0, 2}).zeros(8)
        .u16(2).zeros(2).raw({255, 255, 255, 0}).zeros(8)
        .u16(0x3).zeros(10)
        .u16(7).zeros(2).u32(device).u32(1400).u32(0).u16(0).zeros(2);
  };
  struct Case {
    const char* name;
    std::uint32_t device;
    Bytes text;
    std::string expected;  // "-": the host sees a null device
    int failure;
  };
  // The name is cut to 15 characters and a NUL, the size of an interface name. Reading stops
  // there, so 100 bytes without a NUL still succeed, while three bytes before unmapped memory fail
  // because neither a NUL nor the limit is reached.
  const std::vector<Case> cases = {
      {"a name", name, Image().text("v0", 3), "v0", 0},
      {"100 bytes without a NUL: 15 and a NUL", name, Bytes(100, 'e'), std::string(15, 'e'), 0},
      {"a null pointer stays null", 0, {}, "-", 0},
      {"an unreadable name", UNMAPPED, {}, "", EFAULT},
      {"a name running into the hole", endingAt(3), Bytes(3, 'e'), "", EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench::fill(AREA, AREA_END - AREA, 0xEE);
    Bench::storeBytes(RECORD, entry(c.device));
    // The rows with a null or unmapped pointer have empty text, so the test does not itself try to
    // write through those addresses.
    if (!c.text.empty()) Bench::storeBytes(c.device, c.text);
    struct rtentry seen = {};
    std::string device = "-";
    HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
      std::memcpy(&seen, reinterpret_cast<void*>(call.arguments[2]), sizeof seen);
      // The name is copied during the call because seen keeps just the pointer, and nothing here
      // promises that the buffer behind it outlives the call. A null pointer leaves device at "-".
      if (seen.rt_dev != nullptr) device = seen.rt_dev;
      return 0;
    });
    const Outcome outcome = ioctl(DEVICE, 0x890B, RECORD);
    if (c.failure != 0) {
      EXPECT_TRUE(outcome.failedWith(c.failure));
      EXPECT_EQ(recorder.count(), 0u);
      continue;
    }
    EXPECT_FALSE(outcome.error) << outcome.value;
    EXPECT_EQ(device, c.expected);
    const auto* destination = reinterpret_cast<const struct sockaddr_in*>(&seen.rt_dst);
    EXPECT_EQ(destination->sin_family, AF_INET);
    EXPECT_EQ(ntohl(destination->sin_addr.s_addr), 0x0A090400u);
    EXPECT_EQ(Bytes(destination->sin_zero, destination->sin_zero + 8), Bytes(8, 0));
    EXPECT_EQ(seen.rt_flags, 3);
    EXPECT_EQ(seen.rt_metric, 7);
    EXPECT_EQ(seen.rt_mtu, 1400UL);
  }
}

// The known types must give their length without a log; an unknown one gives 0 and a message. The
// length decides how many bytes of a hardware address are meaningful, such as the six of type 1 in
// the ARP requests below.
TEST_F(SocketIoctls, HardwareAddressLengthsByType) {
  struct Case {
    int type;
    std::uint32_t length;
  };
  for (const Case& c : std::vector<Case>{{1, 6}, {772, 6}, {777, 6}, {768, 4}, {776, 4}, {778, 4}, {769, 16}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(SocketFileDescriptor::getARPAddrLength(c.type), c.length) << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(SocketFileDescriptor::getARPAddrLength(2), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unimplemented family 2"), std::string::npos);
}

TEST_F(SocketIoctls, ArpRequests) {
  const Bytes protocol = Image().u16(2).zeros(2).raw({10, 9, 0, 2}).zeros(8);
  const Bytes device = Image().text("v0", 16);
  struct arpreq set = {};
  auto* target = reinterpret_cast<struct sockaddr_in*>(&set.arp_pa);
  target->sin_family = AF_INET;
  target->sin_addr.s_addr = htonl(0x0A090002);
  set.arp_ha.sa_family = 1;
  // The length is given because the address contains zero bytes, at which a string copy would
  // stop.
  std::memcpy(set.arp_ha.sa_data, "\x02\x00\x00\x00\x00\x02", 6);
  set.arp_flags = 0x06;
  std::memcpy(set.arp_dev, "v0", 2);
  // The expected host records are derived from set, step by step. asked keeps the hardware family
  // but has no address bytes, as SIOCGARP sends it; deleted drops the family too, as SIOCDARP
  // sends it even though the subject supplied both.
  struct arpreq asked = set;
  std::memset(asked.arp_ha.sa_data, 0, sizeof asked.arp_ha.sa_data);
  struct arpreq deleted = asked;
  deleted.arp_ha.sa_family = 0;
  struct arpreq answer = set;
  answer.arp_flags = 0x02;
  // Eight bytes of 0xAB follow the six of the address. They must not reach the host, whose record
  // has zeros there, and must still be in the subject's record after the call.
  const Bytes hardwareIn = Image().u16(1).raw({2, 0, 0, 0, 0, 2}).raw(Bytes(8, 0xAB));
  const std::vector<RecordCase> cases = {
      {"SIOCSARP: six hardware bytes", 0x8955, Image().raw(protocol).raw(hardwareIn).u32(6).zeros(16).raw(device),
       0x8955, bytesOf(set), {}, Image().raw(protocol).raw(hardwareIn).u32(6).zeros(16).raw(device)},
      {"SIOCDARP", 0x8953, Image().raw(protocol).raw(hardwareIn).u32(6).zeros(16).raw(device), 0x8953,
       bytesOf(deleted), {}, Image().raw(protocol).raw(hardwareIn).u32(6).zeros(16).raw(device)},
      {"SIOCGARP", 0x8954, Image().raw(protocol).u16(1).raw(Bytes(14, 0xAB)).u32(6).zeros(16).raw(device), 0x8954,
       bytesOf(asked), bytesOf(answer),
       Image().raw(protocol).u16(1).raw({2, 0, 0, 0, 0, 2}).raw(Bytes(8, 0xAB)).u32(2).zeros(16).raw(device)},
  };
  runCases(cases);
  // Only the protocol address at the start of the record is replaced. Its family is enough for the
  // refusal, before the host is called.
  Bench::storeBytes(RECORD, Image().u16(AF_INET6).zeros(14));
  refusedWith(0x8955, EAFNOSUPPORT);
}

TEST_F(SocketIoctls, IpxAndDevicePrivateRequests) {
  hold(DEVICE, 47);
  struct ifreq asked = hostIfreq("eth0");
  // The type is the one member of the address the host must receive. The subject's other address
  // bytes are 0xAB and have to arrive as zeros.
  reinterpret_cast<struct sockaddr_ipx*>(&asked.ifr_addr)->sipx_type = 4;
  struct ifreq answer = asked;
  auto* ipx = reinterpret_cast<struct sockaddr_ipx*>(&answer.ifr_addr);
  ipx->sipx_family = AF_IPX;
  ipx->sipx_network = htonl(0x01020304);
  std::memcpy(ipx->sipx_node, "\x0a\x0b\x0c\x0d\x0e\x0f", 6);
  // The host answers with a port, but the subject's port bytes are expected to stay 0xABAB:
  // family, network and node are written back, the port is not.
  ipx->sipx_port = htons(0x4000);
  const std::uint8_t configuration[2] = {1, 0};
  const std::vector<RecordCase> cases = {
      {"SIOCGIFADDR: family, network and node", 0x8915, Image().text("eth0", 16).raw(Bytes(14, 0xAB)).u8(4).u8(0xAB),
       0x8915, bytesOf(asked), bytesOf(answer),
       Image().text("eth0", 16).u16(AF_IPX).u16(0xABAB).raw({1, 2, 3, 4, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf}).u8(4).u8(0xAB)},
      {"SIOCAIPXITFCRT", 0x89E0, Bytes{1}, 0x89E0, Bytes{1, 0, 0, 0}, {}, Bytes{1}},
      {"SIOCIPXCFGDATA", 0x89E2, Bytes{0, 0}, 0x89E2, Bytes(4, 0), Bytes(configuration, configuration + 2), Bytes{1, 0}},
  };
  runCases(cases);
  // The device-private request: 52 bytes of the driver's answer through the data pointer.
  hold(DEVICE, INET);
  const std::uint32_t data = RECORD + 0x100;
  Bench::fill(AREA, AREA_END - AREA, 0xEE);
  Bench::storeBytes(RECORD, Image().text("v0", 16).u32(data).zeros(12));
  HostCallRecorder recorder([](const HostCall& call, int*) -> long {
    auto* host = reinterpret_cast<struct ifreq*>(call.arguments[2]);
    auto* bytes = reinterpret_cast<std::uint8_t*>(host->ifr_data);
    std::memset(bytes, 0x11, 16);
    const std::uint32_t word = 0x01020304;
    const std::uint16_t half = 0x0506;
    // The offsets lay out the answer field by field: 16 raw bytes, then words, halfwords and
    // single bytes up to 52. Offsets 42 and 43 are not written here, yet the subject must find
    // zeros there in place of its 0xEE.
    for (int at : {16, 24, 28, 44, 48}) std::memcpy(bytes + at, &word, 4);
    for (int at : {20, 22, 34, 36, 38}) std::memcpy(bytes + at, &half, 2);
    for (int at : {32, 33, 40, 41}) bytes[at] = 0x77;
    return 0;
  });
  EXPECT_FALSE(ioctl(DEVICE, 0x89F0, RECORD).error);
  // 53 bytes are read for an answer of 52, so the last must still be the 0xEE of the fill.
  EXPECT_EQ(Bench::loadBytes(data, 53), Image()
                                            .raw(Bytes(16, 0x11))
                                            .u32(0x01020304).u16(0x0506).u16(0x0506).u32(0x01020304).u32(0x01020304)
                                            .u8(0x77).u8(0x77).u16(0x0506).u16(0x0506).u16(0x0506).u8(0x77).u8(0x77)
                                            .zeros(2).u32(0x01020304).u32(0x01020304).u8(0xEE).bytes);
}

// Hostile arguments: nothing reaches the host, nothing is written.
TEST_F(SocketIoctls, ArgumentsOnPagesTheRequestCannotUse) {
  struct Case {
    std::uint32_t request;
    std::uint32_t argument;
  };
  // Requests that return data are tried on a read-only page too: the record can be read, but the
  // answer could not be stored, and that must be noticed before the host acts. In the last row 20
  // bytes cover the 16-byte name and only part of the union.
  const std::vector<Case> cases = {
      {0x8913, UNMAPPED},  {0x8913, READ_ONLY}, {0x8914, UNMAPPED}, {0x8912, UNMAPPED},
      {0x8912, READ_ONLY}, {0x8906, READ_ONLY}, {0x8915, READ_ONLY}, {0x8940, UNMAPPED},
      {0x8946, READ_ONLY}, {0x890B, UNMAPPED},  {0x8954, READ_ONLY}, {0x8927, endingAt(20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    refusedWith(c.request, EFAULT, c.argument);
  }
}

}  // namespace
