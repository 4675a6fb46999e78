// setsockopt and getsockopt through the recording seam: each level's table, the values the
// host is handed and the ones written back, the refusals (logged or not) made before any
// host call, and values placed against unmapped and read-only pages.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/StaticLock.h"

namespace socketOptionsTest {

namespace {

using Bytes = std::vector<std::uint8_t>;
using syscallbench::Outcome;

constexpr std::uint32_t DATA = 0x10000000;       // one readable and writable page
constexpr std::uint32_t READ_ONLY = 0x10001000;  // one readable page, unmapped after it
constexpr std::uint32_t WRITABLE = 0x10004000;   // one writable page, unmapped after it
constexpr std::uint32_t LARGE = 0x10008000;      // two readable and writable pages
constexpr std::uint32_t BLOCK = DATA;            // socketcall's argument words
constexpr std::uint32_t LENGTH = DATA + 0x100;   // getsockopt's length word
constexpr std::uint32_t VALUE = DATA + 0x200;    // a value
// The last bytes before an unmapped page: readable, and readable and writable.
constexpr std::uint32_t READABLE_END = READ_ONLY + 0x1000;
constexpr std::uint32_t WRITABLE_END = WRITABLE + 0x1000;
constexpr std::uint32_t SETSOCKOPT = 14, GETSOCKOPT = 15;
constexpr int HELD = 100;  // the socket's descriptor
constexpr std::uint32_t NO_CALL = ~0u;

std::uint32_t u(int value) { return static_cast<std::uint32_t>(value); }

Bytes operator+(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Every host call: its operation, level, option, the value handed over (getsockopt: the
// host buffer's bytes as given) and the length.
struct Recorded {
  int operation;
  long level, option;
  Bytes value;
  std::uint32_t length;
};
std::vector<Recorded> recorded;
// What the host's getsockopt answers: the bytes, cut to the length asked, as the kernel does.
Bytes answer;

long recordOptions(ThreadContext*, int operation, unsigned long* block, bool, int* flag) {
  Recorded call{operation, static_cast<long>(block[1]), static_cast<long>(block[2]), {}, 0};
  const auto* value = reinterpret_cast<unsigned char*>(block[3]);
  if (operation == SETSOCKOPT) {
    call.length = static_cast<std::uint32_t>(block[4]);
    if (value != nullptr) call.value.assign(value, value + call.length);
  } else {
    auto* length = reinterpret_cast<unsigned int*>(block[4]);
    call.length = *length;
    if (value != nullptr) call.value.assign(value, value + *length);
    const std::uint32_t given = *length < answer.size() ? *length : static_cast<std::uint32_t>(answer.size());
    if (value != nullptr) std::memcpy(reinterpret_cast<void*>(block[3]), answer.data(), given);
    *length = given;
  }
  recorded.push_back(call);
  (void)flag;
  return 0;
}

class SocketOptions : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    savedFuse = theFuse;
    theFuse = &fuse;
    bench.mapSubject(DATA, 0x1000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
    bench.mapSubject(WRITABLE, 0x1000, true, true);
    bench.mapSubject(LARGE, 0x2000, true, true);
    SubjectFileDescriptorTable* t = getSubjectFileDescriptorTable(bench.context);
    acquireStaticLock(&t->tableLock, bench.context);
    t->resize(256);
    releaseStaticLock(&t->tableLock, bench.context);
  }
  void TearDown() override {
    theFuse = savedFuse;
    WorldFixture::TearDown();
  }

  // Descriptor HELD entered as a socket of the kind.
  void hold(std::int32_t kind) {
    SubjectFileDescriptorTable* t = getSubjectFileDescriptorTable(bench.context);
    acquireStaticLock(&t->tableLock, bench.context);
    t->installEntry(HELD, kind, "held");
    releaseStaticLock(&t->tableLock, bench.context);
  }

  // One socketcall, its log captured.
  Outcome socketcall(std::uint32_t operation, std::initializer_list<std::uint32_t> words, std::string* log) {
    std::uint32_t at = BLOCK;
    for (std::uint32_t word : words) {
      bench.store32(at, word);
      at += 4;
    }
    recorded.clear();
    testing::internal::CaptureStderr();
    const Outcome outcome = bench.call(i386call::SOCKETCALL, {operation, BLOCK});
    *log = testing::internal::GetCapturedStderr();
    return outcome;
  }

  syscallbench::Bench bench;
  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
};

// Checks a refusal or a host call, and the log.
void expectOutcome(const Outcome& outcome, int error, const std::string& log, const char* logged) {
  if (error != 0) {
    EXPECT_TRUE(outcome.failedWith(error)) << outcome.value;
    EXPECT_TRUE(recorded.empty()) << "a host call after a refusal";
  } else {
    EXPECT_FALSE(outcome.error) << outcome.value;
  }
  if (logged != nullptr)
    EXPECT_NE(log.find(logged), std::string::npos) << log;
  else
    EXPECT_EQ(log.find("Unimplemented"), std::string::npos) << log;
}

// ---- setsockopt ----

TEST_F(SocketOptions, EachLevelsTableConvertsOrRefusesWhatItSets) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordOptions);
  const Bytes group = {224, 0, 0, 1}, interface = {10, 0, 0, 1};
  const Bytes mac = {2, 0, 0, 0, 0, 1, 0, 0};
  struct Case {
    std::int32_t kind;
    std::uint32_t level, option;
    Bytes subject;
    int error;           // the answer without a host call, or 0
    const char* logged;  // the log line, or null for none
    Bytes host;          // the value handed to the host, as long as the host length
  } cases[] = {
      // The IPv4 membership requests: 8 to 11 bytes the short form, 12 with the index.
      {FDT_INET_UDP, 0, 35, group + interface, 0, nullptr, group + interface},
      {FDT_INET_UDP, 0, 36, group + interface + Bytes{9, 9}, 0, nullptr, group + interface},
      {FDT_INET_UDP, 0, 35, group + interface + Bytes{2, 0, 0, 0}, 0, nullptr, group + interface + Bytes{0, 0, 0, 2}},
      {FDT_INET_UDP, 0, 35, Bytes{224, 0, 0, 1, 0, 0, 0}, EINVAL, nullptr, {}},
      // The multicast interface: the request; an address; nothing.
      {FDT_INET_UDP, 0, 32, group + interface + Bytes{3, 0, 0, 0}, 0, nullptr, group + interface + Bytes{0, 0, 0, 3}},
      {FDT_INET_UDP, 0, 32, interface, 0, nullptr, interface},
      {FDT_INET_UDP, 0, 32, Bytes{10, 0}, 0, nullptr, Bytes{0, 0}},
      {FDT_INET_UDP, 0, 4, Bytes(41, 1), EINVAL, nullptr, {}},
      {FDT_INET_UDP, 0, 9, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented option 9", {}},
      {FDT_INET_UDP, 0, 24, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented option 24", {}},
      {FDT_INET_UDP, 0, 49, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented option 49", {}},
      {FDT_INET_UDP, 1, 46, Bytes{1, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      {FDT_INET_UDP, 1, 15, Bytes{1, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      {FDT_INET_UDP, 1, 17, Bytes{1, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      {FDT_INET_UDP, 1, 14, Bytes{1, 0, 0, 0}, 0, nullptr, {}},
      {FDT_INET_UDP, 1, 7, Bytes{1, 2}, EINVAL, nullptr, {}},
      // TCP and UDP.
      {FDT_INET_TCP, 6, 13, Bytes{'r', 'e', 'n', 'o'}, 0, nullptr, Bytes{'r', 'e', 'n', 'o'}},
      {FDT_INET_TCP, 6, 1, Bytes{1, 0, 0, 0}, 0, nullptr, Bytes{0, 0, 0, 1}},
      {FDT_INET_TCP, 6, 11, Bytes{1, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      {FDT_INET_TCP, 6, 18, Bytes{1, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      {FDT_INET_UDP, 17, 1, Bytes{1, 0, 0, 0}, 0, nullptr, Bytes{0, 0, 0, 1}},
      {FDT_INET_UDP, 17, 100, Bytes{2, 0, 0, 0}, 0, nullptr, Bytes{0, 0, 0, 2}},
      {FDT_INET_UDP, 17, 2, Bytes{1, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      // IPv6, ICMPv6 and raw sockets.
      {FDT_INET6_UDP, 41, 26, Bytes{1, 0, 0, 0}, 0, nullptr, Bytes{0, 0, 0, 1}},
      {FDT_INET6_UDP, 41, 75, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented option 75", {}},
      {FDT_INET6_UDP, 41, 20, Bytes(19, 0xFF), EINVAL, nullptr, {}},
      {FDT_INET6_RAW_ICMPV6, 58, 1, Bytes{1, 0, 0, 0, 0, 0, 0, 0x80} + Bytes(24, 0), 0, nullptr,
       Bytes{0, 0, 0, 1, 0x80, 0, 0, 0} + Bytes(24, 0)},
      {FDT_INET6_RAW_ICMPV6, 58, 2, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented option 2", {}},
      {FDT_INET6_RAW_ICMPV6, 255, 7, Bytes{2, 0, 0, 0}, 0, nullptr, Bytes{0, 0, 0, 2}},
      {FDT_INET6_RAW_ICMPV6, 255, 1, Bytes{2, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      {FDT_INET_RAW, 255, 1, Bytes{3, 0, 0, 0}, 0, nullptr, Bytes{0, 0, 0, 3}},
      {FDT_INET_RAW, 255, 7, Bytes{3, 0, 0, 0}, ENOPROTOOPT, nullptr, {}},
      // Packet sockets: the membership request (index, type, length, address), the ring
      // request whatever its subject length.
      {FDT_PACKET_RAW, 263, 1, Bytes{2, 0, 0, 0, 1, 0, 6, 0} + mac, 0, nullptr, Bytes{0, 0, 0, 2, 0, 1, 0, 6} + mac},
      {FDT_PACKET_RAW, 263, 2, Bytes(15, 0), EINVAL, nullptr, {}},
      {FDT_PACKET_RAW, 263, 5, Bytes{0, 16, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 8, 0, 0, 0} + Bytes(12, 7), 0, nullptr,
       Bytes{0, 0, 16, 0, 0, 0, 0, 4, 0, 0, 8, 0, 0, 0, 0, 8}},
      {FDT_PACKET_RAW, 263, 5, Bytes(12, 0), EINVAL, nullptr, {}},
      {FDT_PACKET_RAW, 263, 8, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented option 8", {}},
      // Netlink: an integer, or 0 for a shorter value; host length 4 both ways.
      {FDT_NETLINK_ROUTE, 270, 1, Bytes{5, 0, 0, 0}, 0, nullptr, Bytes{0, 0, 0, 5}},
      {FDT_NETLINK_ROUTE, 270, 3, Bytes{1, 0}, 0, nullptr, Bytes{0, 0, 0, 0}},
      {FDT_NETLINK_ROUTE, 270, 11, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented option 11", {}},
      {FDT_NETLINK_ROUTE, 99, 1, Bytes{1, 0, 0, 0}, ENOPROTOOPT, "Unimplemented level 99", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " level " << c.level << " option " << c.option
                                    << " length " << c.subject.size());
    hold(c.kind);
    bench.storeBytes(VALUE, c.subject);
    std::string log;
    const Outcome outcome =
        socketcall(SETSOCKOPT, {u(HELD), c.level, c.option, VALUE, u(static_cast<int>(c.subject.size()))}, &log);
    expectOutcome(outcome, c.error, log, c.logged);
    if (c.error != 0 || c.host.empty()) continue;
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].level, static_cast<long>(c.level));
    EXPECT_EQ(recorded[0].option, static_cast<long>(c.option));
    EXPECT_EQ(recorded[0].value, c.host);
  }
}

TEST_F(SocketOptions, HostileSetValuesAreReadNoFurtherThanTheirForm) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordOptions);
  hold(FDT_INET_UDP);
  struct Case {
    const char* what;
    std::uint32_t level, option, value, length;
    int error;
    Bytes host;
  } cases[] = {
      // An integer reads its four bytes whatever the length; the host decides.
      {"integer, length -1", 1, 7, READABLE_END - 4, 0xFFFFFFFFu, 0, {0, 0, 0x10, 0}},
      {"integer, length 0x7fffffff", 1, 7, READABLE_END - 4, 0x7FFFFFFFu, 0, {0, 0, 0x10, 0}},
      {"bytes, length -1", 1, 25, READABLE_END - 4, 0xFFFFFFFFu, EINVAL, {}},
      {"bytes, length 0x7fffffff", 1, 25, READABLE_END - 4, 0x7FFFFFFFu, EINVAL, {}},
      {"integer running into the unmapped page", 1, 7, READABLE_END - 2, 4, EFAULT, {}},
      {"bytes running into the unmapped page", 1, 25, READABLE_END - 4, 8, EFAULT, {}},
      {"record running into the unmapped page", 41, 20, READABLE_END - 16, 20, EFAULT, {}},
      {"null value", 1, 14, 0, 4, EFAULT, {}},
  };
  bench.storeBytes(READABLE_END - 4, {0, 0x10, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    expectOutcome(socketcall(SETSOCKOPT, {u(HELD), c.level, c.option, c.value, c.length}, &log), c.error, log,
                  nullptr);
    if (c.error != 0) continue;
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].value, c.host);
  }
}

// ---- getsockopt ----

TEST_F(SocketOptions, EachLevelsTableAsksTheHostAndWritesBackOrRefuses) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordOptions);
  struct Case {
    std::int32_t kind;
    std::uint32_t level, option, length;
    Bytes subject;  // the value before the call
    Bytes host;     // the host's answer
    int error;
    const char* logged;
    std::uint32_t hostLength;  // the length the host is asked with
    Bytes written;             // the value after the call
    std::uint32_t told;        // the length word after the call
  } cases[] = {
      {FDT_INET_UDP, 271, 1, 4, {}, {}, EOPNOTSUPP, nullptr, 0, {}, 0},
      {FDT_INET_UDP, 300, 1, 4, {}, {}, EOPNOTSUPP, nullptr, 0, {}, 0},
      {FDT_INET6_UDP, 255, 1, 4, {}, {}, ENOPROTOOPT, "Level 255 unimplemented for IPV6 (type = 42) (optName = 1)", 0,
       {}, 0},
      {FDT_INET6_RAW_TCP, 0, 2, 4, {}, {}, ENOPROTOOPT, nullptr, 0, {}, 0},
      {FDT_INET6_RAW_ICMPV6, 0, 2, 4, {}, {}, ENOPROTOOPT, nullptr, 0, {}, 0},
      {FDT_INET_UDP, 1, 39, 4, {}, {}, ENOPROTOOPT, nullptr, 0, {}, 0},
      {FDT_INET_UDP, 0, 24, 4, {}, {}, ENOPROTOOPT, "Unimplemented option 24", 0, {}, 0},
      {FDT_INET_UDP, 0, 32, 2, {}, {}, EINVAL, "Unimplemented case (optlen 2).", 0, {}, 0},
      // The multicast interface: the host's buffer starts as the subject's value.
      {FDT_INET_UDP, 0, 32, 8, {10, 0, 0, 1, 7, 7, 7, 7}, {10, 0, 0, 9}, 0, nullptr, 4, {10, 0, 0, 9, 7, 7, 7, 7}, 4},
      {FDT_INET_UDP, 0, 1153, 16, Bytes(16, 0xEE), {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, 0, nullptr, 12,
       Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}, 12},
      // IP_TOS in one byte when the host gives one.
      {FDT_INET_UDP, 0, 1, 1, {0xEE, 0xEE}, {0x10}, 0, nullptr, 1, {0x10, 0xEE}, 1},
      {FDT_INET_UDP, 17, 1, 4, {}, {0, 0, 0, 1}, 0, nullptr, 4, {1, 0, 0, 0}, 4},
      {FDT_INET6_UDP, 41, 26, 4, {}, {0, 0, 0, 1}, 0, nullptr, 4, {1, 0, 0, 0}, 4},
      {FDT_INET6_UDP, 41, 20, 20, {}, {}, ENOPROTOOPT, "Unimplemented option 20", 0, {}, 0},
      {FDT_INET_TCP, 6, 13, 8, Bytes(8, 0xEE), {'r', 'e', 'n', 'o', 0}, 0, nullptr, 8,
       {'r', 'e', 'n', 'o', 0, 0xEE, 0xEE, 0xEE}, 5},
      {FDT_INET_TCP, 6, 14, 4, {}, {}, ENOPROTOOPT, "Unimplemented option 14", 0, {}, 0},
      // Packet statistics: two integers.
      {FDT_PACKET_RAW, 263, 6, 8, {}, {0, 0, 0, 5, 0, 0, 0, 1}, 0, nullptr, 8, {5, 0, 0, 0, 1, 0, 0, 0}, 8},
      {FDT_PACKET_RAW, 263, 8, 4, {}, {}, ENOPROTOOPT, "Unimplemented option 8", 0, {}, 0},
      {FDT_NETLINK_ROUTE, 270, 3, 4, {}, {}, ENOPROTOOPT, "Unimplemented level 270", 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " level " << c.level << " option " << c.option
                                    << " length " << c.length);
    hold(c.kind);
    bench.fill(VALUE, 32, 0);
    bench.storeBytes(VALUE, c.subject);
    bench.store32(LENGTH, c.length);
    answer = c.host;
    std::string log;
    const Outcome outcome = socketcall(GETSOCKOPT, {u(HELD), c.level, c.option, VALUE, LENGTH}, &log);
    expectOutcome(outcome, c.error, log, c.logged);
    if (c.error != 0) {
      EXPECT_EQ(bench.load32(LENGTH), c.length);
      continue;
    }
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].length, c.hostLength);
    if (c.level == 0 && c.option == 32) EXPECT_EQ(recorded[0].value, Bytes(c.subject.begin(), c.subject.begin() + 4));
    EXPECT_EQ(bench.loadBytes(VALUE, static_cast<std::uint32_t>(c.written.size())), c.written);
    EXPECT_EQ(bench.load32(LENGTH), c.told);
  }
}

TEST_F(SocketOptions, HostileGetValuesAreWrittenNoFurtherThanTheAnswer) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordOptions);
  hold(FDT_INET_UDP);
  answer = {0, 0, 0x10, 0};
  struct Case {
    const char* what;
    std::uint32_t value, lengthPointer, length;
    int error;
    std::uint32_t told;
  } cases[] = {
      {"length -1", WRITABLE_END - 4, LENGTH, 0xFFFFFFFFu, EINVAL, 0},
      // The writable extent checked is the one written back.
      {"length 0x7fffffff, four bytes before the unmapped page", WRITABLE_END - 4, LENGTH, 0x7FFFFFFFu, 0, 4},
      {"a shorter buffer than the host's value", WRITABLE_END - 2, LENGTH, 2, 0, 2},
      {"a value on a read-only page", READ_ONLY, LENGTH, 4, EFAULT, 0},
      {"a length word on a read-only page", WRITABLE_END - 4, READ_ONLY, 4, EFAULT, 0},
      {"a length word running into the unmapped page", WRITABLE_END - 4, WRITABLE_END - 2, 4, EFAULT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lengthPointer == LENGTH) bench.store32(LENGTH, c.length);
    bench.fill(WRITABLE_END - 4, 4, 0xEE);
    std::string log;
    const Outcome outcome = socketcall(GETSOCKOPT, {u(HELD), 1, 7, c.value, c.lengthPointer}, &log);
    expectOutcome(outcome, c.error, log, nullptr);
    if (c.error != 0) continue;
    EXPECT_EQ(bench.load32(LENGTH), c.told);
    const Bytes expected = c.told == 4 ? Bytes{0, 0x10, 0, 0} : Bytes{0xEE, 0xEE, 0, 0};
    EXPECT_EQ(bench.loadBytes(WRITABLE_END - 4, 4), expected);
  }
}

}  // namespace

namespace {

// The packet-filter table options go to their own road at both IP levels, whatever their
// length: neither converted as integers nor held to the bound of a value.
TEST_F(SocketOptions, PacketFilterTableOptionsTakeTheirOwnRoad) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordOptions);
  hold(FDT_INET_RAW);
  answer.clear();
  for (std::uint32_t level : {0u, 41u}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    // Adding 310 counters: 36 bytes of head and 16 per counter, past the bound of a value.
    const std::uint32_t counters = 310, length = 36 + 16 * counters;
    Bytes request(length, 0);
    std::memcpy(request.data(), "filter", 6);
    request[32] = static_cast<std::uint8_t>(counters);
    request[33] = static_cast<std::uint8_t>(counters >> 8);
    bench.storeBytes(LARGE, request);
    std::string log;
    socketcall(SETSOCKOPT, {u(HELD), level, 65, LARGE, length}, &log);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded[0].operation, static_cast<int>(SETSOCKOPT));
    EXPECT_EQ(recorded[0].level, static_cast<long>(level));
    EXPECT_EQ(recorded[0].option, 65);
    EXPECT_GE(recorded[0].length, length);
    // Reading the table's information asks the host for it.
    bench.storeBytes(LARGE, request);
    bench.store32(LENGTH, 84);
    socketcall(GETSOCKOPT, {u(HELD), level, 64, LARGE, LENGTH}, &log);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded[0].operation, static_cast<int>(GETSOCKOPT));
    EXPECT_EQ(recorded[0].level, static_cast<long>(level));
    EXPECT_EQ(recorded[0].option, 64);
    EXPECT_EQ(recorded[0].length, 84u);
  }
}

}  // namespace

}  // namespace socketOptionsTest
