// The packet filters' tables on the handler bench: a stand-in host serving tables in the
// host's layout, built from the host's own headers, answers the host socket calls.
#include <netinet/in.h>

#include <linux/netfilter/xt_LOG.h>
#include <linux/netfilter/xt_limit.h>
#include <linux/netfilter/xt_tcpudp.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/NetFilter.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/StaticLock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t DATA = 0x10000000;       // sixteen readable and writable pages
constexpr std::uint32_t DATA_BYTES = 0x10000;
// The first address past the mapping; values placed just below it run off its end.
constexpr std::uint32_t UNMAPPED = DATA + DATA_BYTES;
constexpr std::uint32_t LENGTH = DATA;           // a length word
// A counter takes 16 bytes, so the largest array used here, 150 counters, ends 2400 bytes on at
// DATA + 0xA60, short of BLOCK.
constexpr std::uint32_t COUNTERS = DATA + 0x100;  // a replace's counters array
constexpr std::uint32_t VALUE = DATA + 0x1000;   // the option's value
// Five words, ending well before VALUE.
constexpr std::uint32_t BLOCK = DATA + 0xF00;     // socketcall's argument words
// Number of the raw socket entry that the fixture installs; FD + 1 is a second one with no table
// read behind it.
constexpr int FD = 100;

// ---- The host's layout, from the host's headers.

// The kernel's rounding of matches and targets: to its 64-bit numbers' alignment.
std::size_t hostAligned(std::size_t bytes) { return (bytes + alignof(std::uint64_t) - 1) / alignof(std::uint64_t) * alignof(std::uint64_t); }

Bytes hostMatch(const char* name, const void* data, std::size_t dataBytes) {
  // The recorded size includes the padding. A tcp match is 32 + 12 = 44 bytes, rounded up to 48; a
  // verdict is 32 + 4 = 36, rounded up to 40.
  const std::size_t size = hostAligned(sizeof(xt_entry_match) + dataBytes);
  Bytes bytes(size, 0);
  xt_entry_match head = {};
  head.u.user.match_size = static_cast<std::uint16_t>(size);
  std::strncpy(head.u.user.name, name, sizeof head.u.user.name - 1);
  std::memcpy(bytes.data(), &head, sizeof head);
  std::memcpy(bytes.data() + sizeof head, data, dataBytes);
  return bytes;
}

// A target's head is laid out as a match's.
Bytes hostTarget(const char* name, const void* data, std::size_t dataBytes) {
  return hostMatch(name, data, dataBytes);
}

// The standard target is told by its empty name. A negative verdict is final, as -NF_ACCEPT - 1 =
// -2; one of zero or more is a jump to that byte offset.
Bytes hostStandard(std::int32_t verdict) { return hostTarget("", &verdict, sizeof verdict); }

// The ERROR target carries a name of 30 bytes: 32 + 30 = 62, rounded up to 64. It names a user
// chain or marks the table's end.
Bytes hostError(const char* chain) {
  char name[XT_FUNCTION_MAXNAMELEN] = {};
  std::strncpy(name, chain, sizeof name - 1);
  return hostTarget("ERROR", name, sizeof name);
}

template <class Entry>
Bytes hostEntry(const std::vector<Bytes>& matches, const Bytes& target, std::uint64_t packets = 0) {
  // The fixed part is reserved first and copied in last, because its two offsets are known only
  // once the matches and the target have been added. An IPv4 entry with just a verdict is 112 + 40
  // = 152 bytes.
  Entry fixed = {};
  Bytes bytes(sizeof fixed, 0);
  for (const Bytes& match : matches) bytes.insert(bytes.end(), match.begin(), match.end());
  fixed.target_offset = static_cast<std::uint16_t>(bytes.size());
  bytes.insert(bytes.end(), target.begin(), target.end());
  fixed.next_offset = static_cast<std::uint16_t>(bytes.size());
  fixed.counters.pcnt = packets;
  std::memcpy(bytes.data(), &fixed, sizeof fixed);
  return bytes;
}

// A table as the host keeps it: its information and its entries.
struct HostTable {
  ipt_getinfo info = {};
  Bytes entries;
};

// The "filter" table with its three policy chains, as a new namespace shows it.
template <class Entry>
HostTable policyTable(const char* name = "filter") {
  HostTable table;
  std::strcpy(table.info.name, name);
  table.info.valid_hooks = (1 << NF_INET_LOCAL_IN) | (1 << NF_INET_FORWARD) | (1 << NF_INET_LOCAL_OUT);
  for (int hook = NF_INET_LOCAL_IN; hook <= NF_INET_LOCAL_OUT; ++hook) {
    // A chain that holds nothing but its policy starts at that policy, so both offsets are equal:
    // 0, 152 and 304 for IPv4.
    table.info.hook_entry[hook] = table.info.underflow[hook] = static_cast<unsigned>(table.entries.size());
    const Bytes entry = hostEntry<Entry>({}, hostStandard(-NF_ACCEPT - 1));
    table.entries.insert(table.entries.end(), entry.begin(), entry.end());
  }
  const Bytes end = hostEntry<Entry>({}, hostError("ERROR"));
  table.entries.insert(table.entries.end(), end.begin(), end.end());
  table.info.num_entries = 4;
  // For IPv4 this is 3 * 152 + 176 = 632 bytes.
  table.info.size = static_cast<unsigned>(table.entries.size());
  return table;
}

// Puts the entry behind the closing ERROR entry and leaves the hooks alone. That is enough for
// reading, where the size and the count bound the table.
void append(HostTable* table, const Bytes& entry) {
  table->entries.insert(table->entries.end(), entry.begin(), entry.end());
  table->info.size = static_cast<unsigned>(table->entries.size());
  ++table->info.num_entries;
}

// ---- The stand-in host.

struct Call {
  int operation;
  long level, option;
  // A copy of the value as it arrived, taken before an answer is written over it.
  Bytes value;
};

// One global object, because the function put in the host's place is a plain function with no
// object of its own. SetUp renews it for each test.
struct StandIn {
  HostTable tables[2];  // by family: IPv4, IPv6
  std::vector<Call> calls;
  // 0 lets a replace succeed; another value is the errno it gets.
  int replaceAnswer = 0;
  // What a replace is handed back: the table's counters as it stood.
  std::uint64_t previousPackets = 7;
} standIn;

// Plays the host's socketcall: the block holds descriptor, level, option, value and length. A
// failure is reported as a positive errno with the flag set.
long serve(ThreadContext*, int operation, unsigned long* block, bool, int* errorFlag) {
  const long level = static_cast<long>(block[1]), option = static_cast<long>(block[2]);
  auto* value = reinterpret_cast<unsigned char*>(block[3]);
  HostTable& table = standIn.tables[level == IPPROTO_IPV6 ? 1 : 0];
  auto fail = [errorFlag](int number) {
    *errorFlag = 1;
    return static_cast<long>(number);
  };
  if (operation == 15) {
    // For a get the fifth word points to the length; for a set it is the length itself.
    auto* length = reinterpret_cast<unsigned int*>(block[4]);
    // The call is recorded before its checks, so refused calls count too.
    standIn.calls.push_back({operation, level, option, Bytes(value, value + *length)});
    if (std::strncmp(reinterpret_cast<const char*>(value), table.info.name, 32) != 0) return fail(ENOENT);
    if (option == IPT_SO_GET_INFO) {
      if (*length != sizeof(ipt_getinfo)) return fail(EINVAL);
      std::memcpy(value, &table.info, sizeof table.info);
      return 0;
    }
    // The length must match exactly: the host's head is 40 bytes, so the plain IPv4 table needs 40
    // + 632 = 672.
    if (*length != sizeof(ipt_get_entries) + table.info.size) return fail(EINVAL);
    std::memcpy(value + sizeof(ipt_get_entries), table.entries.data(), table.entries.size());
    return 0;
  }
  const std::size_t length = block[4];
  standIn.calls.push_back({operation, level, option, Bytes(value, value + length)});
  if (option == IPT_SO_SET_REPLACE) {
    if (standIn.replaceAnswer != 0) return fail(standIn.replaceAnswer);
    ipt_replace request;
    std::memcpy(&request, value, sizeof request);
    // Counter i gets 7 + i packets and 1000 + i bytes, written straight to the array the request
    // points to, as the kernel does with the old counters.
    for (unsigned i = 0; i < request.num_counters; ++i) request.counters[i] = {standIn.previousPackets + i, 1000 + i};
  }
  return 0;
}

class NetFilter : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    bench.mapSubject(DATA, DATA_BYTES, true, true);
    SubjectFileDescriptorTable* t = getSubjectFileDescriptorTable(bench.context);
    // The descriptor table is changed under its lock, and the lock is released before a call is
    // made through the table.
    acquireStaticLock(&t->tableLock, bench.context);
    t->resize(256);
    t->installEntry(FD, FDT_INET_RAW, "raw");
    t->installEntry(FD + 1, FDT_INET_RAW, "raw");
    releaseStaticLock(&t->tableLock, bench.context);
    standIn = StandIn();
    standIn.tables[0] = policyTable<ipt_entry>();
    standIn.tables[1] = policyTable<ip6t_entry>();
    savedFuse = theFuse;
    // The global pointer leads to a member of this fixture, so TearDown has to put the old one
    // back before the fixture is gone.
    theFuse = &fuse;
  }
  void TearDown() override {
    theFuse = savedFuse;
    WorldFixture::TearDown();
  }

  struct Answer {
    int flag;
    int value;
    bool failedWith(int number) const { return flag != 0 && value == number; }
  };
  // The length travels through subject memory, because the call takes its address; a test can read
  // the word back afterwards.
  Answer get(int option, std::uint32_t length, int level = IPPROTO_IP, int fd = FD, std::uint32_t value = VALUE) {
    bench.store32(LENGTH, length);
    int flag = 0;
    const int result = doNetfilterGetsockopt(bench.context, SyscallError{&flag, nullptr}, fd, level, option, value,
                                             LENGTH);
    return {flag, result};
  }
  // The same through the socket call's door (14 setsockopt, 15 getsockopt), as a subject
  // asks: the option's road from the level's table to the packet filters.
  Answer throughSocketcall(std::uint32_t operation, int option, std::uint32_t length) {
    // A get passes the address of the length word, a set the length itself.
    const std::uint32_t words[] = {static_cast<std::uint32_t>(FD), IPPROTO_IP, static_cast<std::uint32_t>(option),
                                   VALUE, operation == 15 ? LENGTH : length};
    for (std::uint32_t i = 0; i < 5; ++i) bench.store32(BLOCK + 4 * i, words[i]);
    if (operation == 15) bench.store32(LENGTH, length);
    const syscallbench::Outcome outcome = bench.call(i386call::SOCKETCALL, {operation, BLOCK});
    return {outcome.error ? 1 : 0, static_cast<int>(outcome.value)};
  }
  Answer set(int option, std::uint32_t length, int level = IPPROTO_IP, std::uint32_t value = VALUE) {
    int flag = 0;
    const int result = doNetfilterSetsockopt(bench.context, SyscallError{&flag, nullptr}, FD, level, option, value,
                                             length);
    return {flag, result};
  }
  // Get-information and get-entries of a table: the subject's information and entries.
  Bytes readInfo(const char* name = "filter", int level = IPPROTO_IP) {
    // 84 bytes are the subject's information: a 32-byte name, the hook mask, five hook entries,
    // five underflows, the entry count and the size.
    bench.fill(VALUE, 84, 0);
    bench.storeBytes(VALUE, Bytes(name, name + std::strlen(name)));
    EXPECT_FALSE(get(IPT_SO_GET_INFO, 84, level).flag);
    return bench.loadBytes(VALUE, 84);
  }
  Bytes readEntries(std::uint32_t size, const char* name = "filter", int level = IPPROTO_IP) {
    // The 0xEE pattern makes bytes that were not written stand out. The name field is then cleared
    // so that the name ends in a zero.
    bench.fill(VALUE, 36 + size, 0xEE);
    bench.fill(VALUE, 32, 0);
    bench.storeBytes(VALUE, Bytes(name, name + std::strlen(name)));
    bench.store32(VALUE + 32, size);
    // The subject's head is 36 bytes, a 32-byte name and a 4-byte size, against 40 on the host.
    const Answer answer = get(IPT_SO_GET_ENTRIES, 36 + size, level);
    EXPECT_FALSE(answer.flag) << answer.value;
    return bench.loadBytes(VALUE + 36, size);
  }
  // The operation has to be compared too, because the kernel gives its set and get options the
  // same numbers: replace and get-information share one, add-counters and get-entries the other.
  std::size_t hostCalls(long option, int operation = 15) const {
    std::size_t count = 0;
    for (const Call& call : standIn.calls) count += call.operation == operation && call.option == option;
    return count;
  }

  syscallbench::Bench bench;
  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
  // Puts serve in the place of the host's socketcall for as long as the fixture lives.
  ScopedLink<decltype(SyscallLinks::hostSocketcall)> link{SyscallLinks::hostSocketcall, &serve};
};

std::uint32_t word(const Bytes& bytes, std::size_t at) {
  // Assembles the word byte by byte, so the result does not depend on the host's byte order. The
  // top byte is widened to unsigned first, because shifting 0x80 or more by 24 would overflow an
  // int.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
std::uint32_t half(const Bytes& bytes, std::size_t at) { return bytes[at] | bytes[at + 1] << 8; }

// ---- The subject's layout, as the i386 kernel lays it out.

void put32(Bytes* bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(Bytes* bytes, std::size_t at, std::uint32_t value) {
  (*bytes)[at] = static_cast<std::uint8_t>(value);
  (*bytes)[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The size stands at 0, the name at 2 and the data at 32. The caller gives the full size, and what
// the data does not fill stays zero.
Bytes subjectPart(const char* name, std::size_t size, const Bytes& data = {}) {
  Bytes bytes(size, 0);
  put16(&bytes, 0, static_cast<std::uint32_t>(size));
  std::memcpy(bytes.data() + 2, name, std::strlen(name));
  std::copy(data.begin(), data.end(), bytes.begin() + 32);
  return bytes;
}
// 32 + 4 = 36 bytes, with no rounding to 8 as on the host. This is why offsets differ between the
// two layouts.
Bytes subjectStandard(std::int32_t verdict) {
  Bytes bytes = subjectPart("", 36);
  put32(&bytes, 32, static_cast<std::uint32_t>(verdict));
  return bytes;
}
// 64 bytes as on the host: 62 rounds up to 64 whether the step is 4 or 8.
Bytes subjectError(const char* chain) { return subjectPart("ERROR", 64, Bytes(chain, chain + std::strlen(chain))); }
// Accepts source ports 0 to 65535 and just the one destination port, in 32 + 12 = 44 bytes.
Bytes subjectTcp(std::uint16_t port) {
  Bytes data(12, 0);
  put16(&data, 0, 0), put16(&data, 2, 0xFFFF), put16(&data, 4, port), put16(&data, 6, port);
  return subjectPart("tcp", 44, data);
}
// target_offset is at 88 and next_offset at 90, both counted from the entry's start. With a tcp
// match they are 112 + 44 = 156 and 156 + 36 = 192.
Bytes subjectEntry(const std::vector<Bytes>& matches, const Bytes& target) {
  Bytes bytes(112, 0);
  for (const Bytes& match : matches) bytes.insert(bytes.end(), match.begin(), match.end());
  put16(&bytes, 88, static_cast<std::uint32_t>(bytes.size()));
  bytes.insert(bytes.end(), target.begin(), target.end());
  put16(&bytes, 90, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// A replace: its 92-byte head and the entries; hooks by number, entry and policy.
struct SubjectReplace {
  std::vector<Bytes> entries;
  std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> hooks;
  // Must equal the number of entries in the table being replaced; the plain policy table has four.
  std::uint32_t numCounters = 4;
  // A negative value means that the count is taken from the entries.
  int numEntries = -1;
  Bytes bytes() const {
    Bytes body;
    for (const Bytes& entry : entries) body.insert(body.end(), entry.begin(), entry.end());
    Bytes head(92, 0);
    std::memcpy(head.data(), "filter", 6);
    std::uint32_t valid = 0;
    for (const auto& hook : hooks) {
      // Hook n sets bit n of the mask and fills the n-th word of the entry offsets at 44 and of
      // the underflows at 64.
      valid |= 1u << hook.first;
      put32(&head, 44 + 4 * hook.first, hook.second.first);
      put32(&head, 64 + 4 * hook.first, hook.second.second);
    }
    put32(&head, 32, valid);
    put32(&head, 36, numEntries < 0 ? static_cast<std::uint32_t>(entries.size()) : numEntries);
    put32(&head, 40, static_cast<std::uint32_t>(body.size()));
    put32(&head, 84, numCounters);
    put32(&head, 88, COUNTERS);
    head.insert(head.end(), body.begin(), body.end());
    return head;
  }
};

// A table whose rule (a tcp match, 192 bytes) jumps to subject offset 192, the input
// chain's policy; a user chain whose one rule returns (at 516); the table's end.
SubjectReplace chainTable() {
  SubjectReplace table;
  // The entries start at 0, 192, 340, 516 and 664 and end at 840. On the host the same five start
  // at 0, 200, 352, 528 and 680 and end at 856.
  table.entries = {subjectEntry({subjectTcp(22)}, subjectStandard(192)),
                   subjectEntry({}, subjectStandard(-NF_ACCEPT - 1)), subjectEntry({}, subjectError("mychain")),
                   subjectEntry({}, subjectStandard(XT_RETURN)), subjectEntry({}, subjectError("ERROR"))};
  table.hooks = {{NF_INET_LOCAL_IN, {0, 192}}};
  return table;
}

TEST_F(NetFilter, TheFilterTableReadsInTheSubjectsLayout) {
  // Asked through the socket call, get-information snapshots the table: the host's
  // get-information, then its get-entries, each in the host's layout.
  bench.fill(VALUE, 84, 0);
  bench.storeBytes(VALUE, Bytes{'f', 'i', 'l', 't', 'e', 'r'});
  ASSERT_FALSE(throughSocketcall(15, IPT_SO_GET_INFO, 84).flag);
  ASSERT_EQ(standIn.calls.size(), 2u);
  EXPECT_EQ(standIn.calls[0].option, IPT_SO_GET_INFO);
  EXPECT_EQ(standIn.calls[0].value.size(), sizeof(ipt_getinfo));
  EXPECT_EQ(standIn.calls[1].option, IPT_SO_GET_ENTRIES);
  EXPECT_EQ(standIn.calls[1].value.size(), sizeof(ipt_get_entries) + 632);
  const Bytes info = bench.loadBytes(VALUE, 84);
  // Bits 1, 2 and 3, for the input, forward and output hooks.
  EXPECT_EQ(word(info, 32), 0xEu);
  EXPECT_EQ(word(info, 76), 4u);
  // Three policies of 148 bytes and the 176-byte end: 444 + 176 = 620, against 632 on the host.
  EXPECT_EQ(word(info, 80), 620u);
  for (int hook = 1; hook <= 3; ++hook) {
    EXPECT_EQ(word(info, 36 + 4 * hook), 148u * (hook - 1));
    EXPECT_EQ(word(info, 56 + 4 * hook), 148u * (hook - 1));
  }
  EXPECT_EQ(hostCalls(IPT_SO_GET_INFO), 1u);
  EXPECT_EQ(hostCalls(IPT_SO_GET_ENTRIES), 1u);
  const Bytes entries = readEntries(620);
  // The entries come from the snapshot the information was read with.
  EXPECT_EQ(hostCalls(IPT_SO_GET_ENTRIES), 1u);
  for (std::uint32_t at : {0u, 148u, 296u}) {
    // With no match the target starts right after the 112-byte fixed part; its size stands there
    // and its verdict 32 bytes further, at 144.
    EXPECT_EQ(half(entries, at + 88), 112u);
    EXPECT_EQ(half(entries, at + 90), 148u);
    EXPECT_EQ(half(entries, at + 112), 36u);
    EXPECT_EQ(word(entries, at + 144), static_cast<std::uint32_t>(-NF_ACCEPT - 1));
  }
  EXPECT_EQ(half(entries, 444 + 90), 176u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&entries[444 + 112 + 2])), "ERROR");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&entries[444 + 112 + 32])), "ERROR");
  // Get-entries with no information before it reads the table itself.
  bench.fill(VALUE, 32, 0);
  bench.storeBytes(VALUE, {'f', 'i', 'l', 't', 'e', 'r'});
  bench.store32(VALUE + 32, 620);
  // The second descriptor has made no request yet, so the snapshot read through the first does not
  // serve it and the host is asked again.
  EXPECT_FALSE(get(IPT_SO_GET_ENTRIES, 656, IPPROTO_IP, FD + 1).flag);
  EXPECT_EQ(bench.loadBytes(VALUE + 36, 620), entries);
  EXPECT_EQ(hostCalls(IPT_SO_GET_ENTRIES), 2u);
}

TEST_F(NetFilter, LengthsAndTablesAreTheKernels) {
  readInfo();
  const std::size_t before = standIn.calls.size();
  // The information's length must be 84; the length word is left as it was.
  EXPECT_TRUE(get(IPT_SO_GET_INFO, 80).failedWith(EINVAL));
  EXPECT_EQ(bench.load32(LENGTH), 80u);
  // Get-entries: the length must be the head and the size named; a size not the table's
  // gives EAGAIN.
  bench.store32(VALUE + 32, 620);
  // The size named is 620, so the length has to be 656; 655 is one short, and 35 below does not
  // even cover the head.
  EXPECT_TRUE(get(IPT_SO_GET_ENTRIES, 36 + 619).failedWith(EINVAL));
  EXPECT_TRUE(get(IPT_SO_GET_ENTRIES, 35).failedWith(EINVAL));
  // Here length and named size agree, so the request is well formed and fails only because the
  // table is 620 bytes long.
  bench.store32(VALUE + 32, 600);
  EXPECT_TRUE(get(IPT_SO_GET_ENTRIES, 36 + 600).failedWith(EAGAIN));
  // The four refusals above were settled without asking the host.
  EXPECT_EQ(standIn.calls.size(), before);
  // Nothing is written past the entries the subject asked for.
  bench.fill(VALUE + 36 + 620, 4, 0xEE);
  // This fills and reads exactly 36 + 620 bytes, so the four guard bytes behind them keep their
  // pattern unless the call writes too far.
  readEntries(620);
  EXPECT_EQ(bench.loadBytes(VALUE + 36 + 620, 4), Bytes(4, 0xEE));
  // Another table's name reads that table.
  standIn.tables[0] = policyTable<ipt_entry>("nat");
  // The snapshot at hand is of "filter", so a different name cannot be answered from it.
  readEntries(620, "nat");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(standIn.calls.back().value.data())), "nat");
  // The host's refusal is the answer.
  bench.storeBytes(VALUE, {'r', 'a', 'w', 0});
  EXPECT_TRUE(get(IPT_SO_GET_INFO, 84).failedWith(ENOENT));
  // An option not served.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(set(66, 4).failedWith(ENOPROTOOPT));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unimplemented option 66"), std::string::npos);
}

TEST_F(NetFilter, EntriesKeepTheirFieldsInEitherLayout) {
  HostTable& table = standIn.tables[0];
  xt_tcp tcp = {{1024, 65535}, {22, 22}, 0, 0x12, 0x02, 0};
  append(&table, hostEntry<ipt_entry>({hostMatch("tcp", &tcp, sizeof tcp)}, hostStandard(-NF_DROP - 1), 5));
  xt_rateinfo limit = {};
  // The time needs more than 32 bits: 0x100000002 keeps just its low word, 2, in the subject's
  // 4-byte field.
  limit.avg = 3, limit.burst = 5, limit.prev = 0x100000002ul, limit.credit = 6, limit.credit_cap = 7, limit.cost = 8;
  // The prefix ends in two unprintable bytes, which must pass through unchanged.
  xt_log_info log = {4, 0, "prefix: \x01\x7f"};
  append(&table, hostEntry<ipt_entry>({hostMatch("limit", &limit, sizeof limit)}, hostTarget("LOG", &log, sizeof log)));
  const Bytes info = readInfo();
  const std::uint32_t size = word(info, 80);
  // The two added rules take 112 + 44 + 36 = 192 and 112 + 60 + 64 = 236 bytes, which makes 1048
  // in all.
  EXPECT_EQ(size, 620u + 192 + 112 + 60 + 64);
  const Bytes entries = readEntries(size);
  // The tcp entry: 200 bytes on the host, 192 here; its ports and flags, its counter.
  const std::size_t rule = 620;
  EXPECT_EQ(half(entries, rule + 88), 156u);
  EXPECT_EQ(half(entries, rule + 90), 192u);
  EXPECT_EQ(word(entries, rule + 96), 5u);
  EXPECT_EQ(half(entries, rule + 112), 44u);
  EXPECT_EQ(half(entries, rule + 112 + 32), 1024u);
  // The destination range begins 4 bytes into the match data, so offset 38 is its upper port;
  // offset 41 below is the flag mask.
  EXPECT_EQ(half(entries, rule + 112 + 38), 22u);
  EXPECT_EQ(entries[rule + 112 + 41], 0x12);
  EXPECT_EQ(word(entries, rule + 156 + 32), static_cast<std::uint32_t>(-NF_DROP - 1));
  // The limit match: 60 bytes, its time's low 32 bits; the log prefix byte for byte.
  const std::size_t limited = rule + 192;
  EXPECT_EQ(half(entries, limited + 112), 60u);
  EXPECT_EQ(word(entries, limited + 112 + 32), 3u);
  // The time is 4 bytes here and 8 on the host, so the fields behind it move up: credit is at 44
  // and cost at 52.
  EXPECT_EQ(word(entries, limited + 112 + 40), 2u);
  EXPECT_EQ(word(entries, limited + 112 + 44), 6u);
  EXPECT_EQ(word(entries, limited + 112 + 52), 8u);
  // The target follows the 60-byte match: 112 + 60 = 172.
  EXPECT_EQ(half(entries, limited + 172), 64u);
  EXPECT_EQ(entries[limited + 172 + 32], 4);
  EXPECT_EQ(Bytes(entries.begin() + limited + 172 + 34, entries.begin() + limited + 172 + 64),
            Bytes(log.prefix, log.prefix + 30));
  // IPv6: an icmp6 match is 36 bytes; the ERROR entry 232 on the host, 228 here.
  HostTable& six = standIn.tables[1];
  ip6t_icmp icmp = {128, {0, 255}, 0};
  append(&six, hostEntry<ip6t_entry>({hostMatch("icmp6", &icmp, sizeof icmp)}, hostStandard(-NF_ACCEPT - 1), 9));
  const Bytes info6 = readInfo("filter", IPPROTO_IPV6);
  // An IPv6 entry's fixed part is 164 bytes here and 168 on the host. A policy is 164 + 36 = 200,
  // the end 164 + 64 = 228 and the icmp6 rule 164 + 36 + 36 = 236.
  EXPECT_EQ(word(info6, 80), 3u * 200 + 228 + 236);
  EXPECT_EQ(word(info6, 36 + 8), 200u);
  EXPECT_EQ(word(info6, 36 + 12), 400u);
  const Bytes entries6 = readEntries(word(info6, 80), "filter", IPPROTO_IPV6);
  EXPECT_EQ(half(entries6, 600 + 142), 228u);
  // The rule follows the three policies and the end entry: 600 + 228 = 828.
  const std::size_t icmpEntry = 828;
  EXPECT_EQ(word(entries6, icmpEntry + 148), 9u);
  EXPECT_EQ(half(entries6, icmpEntry + 164), 36u);
  EXPECT_EQ(Bytes(entries6.begin() + icmpEntry + 196, entries6.begin() + icmpEntry + 200), (Bytes{128, 0, 255, 0}));
  EXPECT_EQ(half(entries6, icmpEntry + 140), 200u);
}

TEST_F(NetFilter, AReplaceReachesTheHostInItsLayout) {
  // Leaves a snapshot behind, so that the read after the replace can show that it is no longer
  // used.
  readInfo();
  const Bytes request = chainTable().bytes();
  bench.storeBytes(VALUE, request);
  ASSERT_FALSE(set(IPT_SO_SET_REPLACE, static_cast<std::uint32_t>(request.size())).flag);
  ASSERT_EQ(standIn.calls.back().option, IPT_SO_SET_REPLACE);
  // This refers into the list of recorded calls, so it must not be used once another host call has
  // made the list grow.
  const Bytes& host = standIn.calls.back().value;
  ipt_replace head;
  std::memcpy(&head, host.data(), sizeof head);
  EXPECT_EQ(host.size(), sizeof head + head.size);
  // The tcp rule grows from 192 to 200 bytes and the two standard entries from 148 to 152; the
  // ERROR entries keep their 176.
  EXPECT_EQ(head.size, 200u + 152 + 176 + 152 + 176);
  EXPECT_EQ(head.num_entries, 5u);
  EXPECT_EQ(head.hook_entry[NF_INET_LOCAL_IN], 0u);
  // The underflow named subject offset 192, where the second entry starts; on the host that entry
  // starts at 200.
  EXPECT_EQ(head.underflow[NF_INET_LOCAL_IN], 200u);
  ipt_entry rule;
  std::memcpy(&rule, host.data() + sizeof head, sizeof rule);
  // 112 + 48, the tcp match rounded up from 44.
  EXPECT_EQ(rule.target_offset, 160u);
  EXPECT_EQ(rule.next_offset, 200u);
  xt_tcp tcp;
  std::memcpy(&tcp, host.data() + sizeof head + 112 + 32, sizeof tcp);
  EXPECT_EQ(tcp.dpts[0], 22);
  EXPECT_EQ(tcp.spts[1], 0xFFFF);
  std::int32_t verdict;
  std::memcpy(&verdict, host.data() + sizeof head + 160 + 32, 4);
  // A jump is a byte offset into the table, so it has to be converted like the hooks; left at 192
  // it would land inside the first rule.
  EXPECT_EQ(verdict, 200);
  // The table's previous counters reach the subject's array.
  for (std::uint32_t i = 0; i < 4; ++i) {
    // A counter is two 64-bit numbers, packets and then bytes, stored here with the low word
    // first.
    EXPECT_EQ(bench.load32(COUNTERS + 16 * i), 7 + i);
    EXPECT_EQ(bench.load32(COUNTERS + 16 * i + 4), 0u);
    EXPECT_EQ(bench.load32(COUNTERS + 16 * i + 8), 1000 + i);
  }
  // The next read fetches again.
  const std::size_t reads = hostCalls(IPT_SO_GET_ENTRIES);
  readEntries(620);
  EXPECT_EQ(hostCalls(IPT_SO_GET_ENTRIES), reads + 1);
  // Adding two counters: 72 bytes on the host.
  Bytes add(36 + 32, 0);
  std::memcpy(add.data(), "filter", 6);
  put32(&add, 32, 2);
  // Words 3 and 1 form the packet count 0x100000003, which would lose its upper part if it were
  // cut to 32 bits.
  put32(&add, 36, 3), put32(&add, 40, 1), put32(&add, 44, 99);
  bench.storeBytes(VALUE, add);
  ASSERT_FALSE(set(IPT_SO_SET_ADD_COUNTERS, 68).flag);
  const Bytes& counters = standIn.calls.back().value;
  // The host's head is padded to 40 bytes, so two counters make 40 + 2 * 16 = 72 against the
  // subject's 68.
  ASSERT_EQ(counters.size(), 72u);
  xt_counters_info info;
  std::memcpy(&info, counters.data(), sizeof info);
  EXPECT_EQ(info.num_counters, 2u);
  xt_counters first;
  std::memcpy(&first, counters.data() + 40, sizeof first);
  EXPECT_EQ(first.pcnt, 0x100000003ull);
  EXPECT_EQ(first.bcnt, 99u);
}

TEST_F(NetFilter, TablesAreAsLargeAsTheirEntries) {
  HostTable& table = standIn.tables[0];
  while (table.info.num_entries < 150) append(&table, hostEntry<ipt_entry>({}, hostStandard(-NF_ACCEPT - 1)));
  const Bytes info = readInfo();
  EXPECT_EQ(word(info, 76), 150u);
  const Bytes entries = readEntries(word(info, 80));
  // The 146 added entries follow the first 620 bytes, so this is the last one's next_offset.
  EXPECT_EQ(half(entries, 620 + 145 * 148 + 90), 148u);
  SubjectReplace replace;
  for (int i = 0; i < 59; ++i) replace.entries.push_back(subjectEntry({}, subjectStandard(-NF_ACCEPT - 1)));
  replace.entries.push_back(subjectEntry({}, subjectError("ERROR")));
  replace.hooks = {{NF_INET_LOCAL_IN, {0, 58 * 148}}};
  // The table being replaced now has 150 entries, and the count follows it, not the 60 new ones.
  replace.numCounters = 150;
  const Bytes request = replace.bytes();
  // 92 + 59 * 148 + 176 = 9000 bytes.
  ASSERT_GT(request.size(), 4096u);
  bench.storeBytes(VALUE, request);
  // Through the socket call: past the bound of an option's value, the whole table.
  ASSERT_FALSE(throughSocketcall(14, IPT_SO_SET_REPLACE, static_cast<std::uint32_t>(request.size())).flag);
  ipt_replace head;
  std::memcpy(&head, standIn.calls.back().value.data(), sizeof head);
  EXPECT_EQ(head.num_entries, 60u);
  // The last policy is entry 58, with 58 entries of 152 bytes before it on the host.
  EXPECT_EQ(head.underflow[NF_INET_LOCAL_IN], 58u * 152);
}

// Kinds no conversion knows: refused with EOPNOTSUPP, logged, nothing asked of the host for
// a replace.
TEST_F(NetFilter, UnknownMatchesAreRefused) {
  SubjectReplace replace = chainTable();
  // The longer match also moves the next entry from 192 to 264, so the jump no longer meets an
  // entry start. The answer is still EOPNOTSUPP, so the unknown name decides first.
  replace.entries[0] = subjectEntry({subjectPart("multiport", 32 + 84)}, subjectStandard(192));
  const Bytes request = replace.bytes();
  bench.storeBytes(VALUE, request);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(set(IPT_SO_SET_REPLACE, static_cast<std::uint32_t>(request.size())).failedWith(EOPNOTSUPP));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unimplemented match name 'multiport'"), std::string::npos);
  EXPECT_TRUE(standIn.calls.empty());
  std::uint32_t state = 2;
  append(&standIn.tables[0], hostEntry<ipt_entry>({hostMatch("conntrack", &state, sizeof state)}, hostStandard(-1)));
  bench.storeBytes(VALUE, {'f', 'i', 'l', 't', 'e', 'r', 0});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(get(IPT_SO_GET_INFO, 84).failedWith(EOPNOTSUPP));
  // The size logged is the host's: 32 + 4 bytes, rounded up to 40.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown name 'conntrack' (size 40)"), std::string::npos);
}

// Hostile replaces: the kernel's answer, nothing handed to the host's replace.
TEST_F(NetFilter, MalformedReplacesGetTheKernelsAnswer) {
  // Each row spoils one field of the finished bytes, so the rest stays as chainTable built it.
  // Offsets count from the 92-byte head: 92 + 90 is the first entry's next_offset, and 92 + 664 +
  // 90 the last one's, whose right value is 176. A match size of 48 would end at 160, past the
  // target at 156. 0x10000000 counters of 16 bytes come to 2^32 bytes, which is 0 in 32 bits.
  struct Case {
    const char* what;
    void (*spoil)(SubjectReplace*, Bytes*);
    int error;
  } cases[] = {
      {"next_offset 0", [](SubjectReplace*, Bytes* b) { put16(b, 92 + 90, 0); }, EINVAL},
      {"next_offset past the size", [](SubjectReplace*, Bytes* b) { put16(b, 92 + 664 + 90, 180); }, EINVAL},
      {"next_offset unaligned", [](SubjectReplace*, Bytes* b) { put16(b, 92 + 664 + 90, 174); }, EINVAL},
      {"target_offset past next_offset", [](SubjectReplace*, Bytes* b) { put16(b, 92 + 88, 190); }, EINVAL},
      {"a match of size 0", [](SubjectReplace*, Bytes* b) { put16(b, 92 + 112, 0); }, EINVAL},
      {"a match past target_offset", [](SubjectReplace*, Bytes* b) { put16(b, 92 + 112, 48); }, EINVAL},
      {"a hook at no entry start", [](SubjectReplace*, Bytes* b) { put32(b, 64 + 4, 100); }, EINVAL},
      {"a jump to no entry start", [](SubjectReplace*, Bytes* b) { put32(b, 92 + 156 + 32, 100); }, EINVAL},
      {"num_counters 0", [](SubjectReplace*, Bytes* b) { put32(b, 84, 0); }, EINVAL},
      {"num_counters not the table's", [](SubjectReplace*, Bytes* b) { put32(b, 84, 5); }, EINVAL},
      {"0x10000000 counters", [](SubjectReplace*, Bytes* b) { put32(b, 84, 0x10000000); }, EINVAL},
      {"an entry count not the entries'", [](SubjectReplace*, Bytes* b) { put32(b, 36, 4); }, EINVAL},
      {"a size past the readable extent", [](SubjectReplace*, Bytes* b) { put32(b, 40, DATA_BYTES); }, EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubjectReplace replace = chainTable();
    Bytes request = replace.bytes();
    c.spoil(&replace, &request);
    bench.storeBytes(VALUE, request);
    standIn.calls.clear();
    EXPECT_TRUE(set(IPT_SO_SET_REPLACE, static_cast<std::uint32_t>(request.size())).failedWith(c.error));
    // Just the replace is ruled out here; a read of the table may come before the refusal.
    EXPECT_EQ(hostCalls(IPT_SO_SET_REPLACE, 14), 0u);
  }
  // A cycle of jumps is converted and handed on; the host's answer is the answer.
  SubjectReplace cycle = chainTable();
  // The user chain's rule at 516 now jumps to itself. The entry keeps its 148 bytes, so the other
  // offsets still hold.
  cycle.entries[3] = subjectEntry({}, subjectStandard(516));
  const Bytes request = cycle.bytes();
  bench.storeBytes(VALUE, request);
  standIn.replaceAnswer = ELOOP;
  EXPECT_TRUE(set(IPT_SO_SET_REPLACE, static_cast<std::uint32_t>(request.size())).failedWith(ELOOP));
  EXPECT_EQ(hostCalls(IPT_SO_SET_REPLACE, 14), 1u);
  // Adding counters: the length must be the head and 16 bytes a counter.
  Bytes add(36 + 32, 0);
  put32(&add, 32, 2);
  bench.storeBytes(VALUE, add);
  // Two counters need 36 + 32 = 68 bytes; this is one short.
  EXPECT_TRUE(set(IPT_SO_SET_ADD_COUNTERS, 36 + 31).failedWith(EINVAL));
  // The bytes for this many counters do not fit in 32 bits, so a wrapped product must not pass for
  // a matching length.
  put32(&add, 32, 0xFFFFFFFF);
  bench.storeBytes(VALUE, add);
  EXPECT_TRUE(set(IPT_SO_SET_ADD_COUNTERS, 36 + 32).failedWith(EINVAL));
  EXPECT_EQ(hostCalls(IPT_SO_SET_ADD_COUNTERS, 14), 0u);
  // A value against the unmapped page.
  EXPECT_TRUE(get(IPT_SO_GET_INFO, 84, IPPROTO_IP, FD, UNMAPPED - 40).failedWith(EFAULT));
  // 40 bytes of the 92-byte head are readable, which covers the table's name; the other 52 lie in
  // the unmapped page.
  EXPECT_TRUE(set(IPT_SO_SET_REPLACE, 92, IPPROTO_IP, UNMAPPED - 40).failedWith(EFAULT));
}

}  // namespace
