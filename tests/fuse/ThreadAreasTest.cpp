// set_thread_area, get_thread_area and modify_ldt through the dispatcher, on the bench.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "tests/fuse/I386CallNumbers.h"

using syscallbench::Bench;
using syscallbench::Outcome;

namespace {

using namespace i386call;
// The page after this one, at 0x31000, stays unmapped, and the straddling cases depend on that
// hole.
constexpr std::uint32_t AREA = 0x30000;  // one read-write page
constexpr std::uint32_t DESC = AREA + 0x100;
constexpr std::uint32_t READ_ONLY = 0x40000;
// As an entry number this asks the call to pick a free entry and write its number back into the
// user_desc.
constexpr std::uint32_t ANY = 0xFFFFFFFF;

// Four 32-bit words without padding, 16 bytes in all, so record() can copy a table entry straight
// over it.
struct UserDesc {
  std::uint32_t entry, base, limit, flags;
};

// Runs the thread-area calls on a fresh Bench for each test and compares the descriptors in
// subject memory with the tables behind them. The gdt belongs to the bench's context, but
// localDescriptorTable outlives the fixture, so it is zeroed before and after each test to keep
// records from leaking into the next one.
class ThreadAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.mapSubject(AREA, 0x1000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
    std::memset(localDescriptorTable, 0, sizeof localDescriptorTable);
  }
  void TearDown() override { std::memset(localDescriptorTable, 0, sizeof localDescriptorTable); }

  static void putDesc(std::uint32_t address, UserDesc desc) {
    Bench::store32(address, desc.entry);
    Bench::store32(address + 4, desc.base);
    Bench::store32(address + 8, desc.limit);
    Bench::store32(address + 12, desc.flags);
  }
  static UserDesc getDesc(std::uint32_t address) {
    return {Bench::load32(address), Bench::load32(address + 4), Bench::load32(address + 8),
            Bench::load32(address + 12)};
  }
  // The thread's record as the subject would read it back.
  UserDesc record(std::uint32_t entry) {
    UserDesc desc;
    // The entry holds its words in the subject's little-endian order, so they are copied raw here
    // and decoded below.
    std::memcpy(&desc, bench.context->gdt[entry], 16);
    // Builds the value from its bytes in memory order, which gives the same result on a host of
    // either byte order: 51 00 00 00 becomes 0x51. The top byte is widened to unsigned first so
    // that its shift cannot reach a sign bit.
    auto le = [](std::uint32_t word) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(&word);
      return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    return {le(desc.entry), le(desc.base), le(desc.limit), le(desc.flags)};
  }
  // A copy of the whole gdt, so that a later comparison also catches a change to an entry the test
  // did not name.
  std::vector<std::uint8_t> gdtBytes() {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bench.context->gdt);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof bench.context->gdt);
  }
  // Leaves the user_desc at the address after the call, where a test can read the entry number
  // written back.
  Outcome set(UserDesc desc, std::uint32_t address = DESC) {
    putDesc(address, desc);
    return bench.call(SET_THREAD_AREA, {address});
  }

  Bench bench;
};

bool operator==(const UserDesc& a, const UserDesc& b) {
  return a.entry == b.entry && a.base == b.base && a.limit == b.limit && a.flags == b.flags;
}
std::ostream& operator<<(std::ostream& out, const UserDesc& d) {
  return out << std::hex << "{" << d.entry << ", " << d.base << ", " << d.limit << ", " << d.flags << "}";
}

TEST_F(ThreadAreas, AutomaticEntriesAreTheFreeTlsRecordsInOrder) {
  for (std::uint32_t expected : {6u, 7u, 8u}) {
    // Each entry gets its own base, 0x6000, 0x7000 and 0x8000, so a record stored in the wrong
    // place shows up.
    const Outcome outcome = set({ANY, 0x1000 * expected, 0xfffff, 0x51});
    EXPECT_FALSE(outcome.error) << expected;
    EXPECT_EQ(outcome.eax, 0u);
    EXPECT_EQ(Bench::load32(DESC), expected);
    EXPECT_EQ(record(expected), (UserDesc{expected, 0x1000 * expected, 0xfffff, 0x51}));
  }
  const std::vector<std::uint8_t> full = gdtBytes();
  // Entries 6, 7 and 8 are now taken, so a fourth automatic request must fail and leave both ANY
  // in the user_desc and the gdt as they were.
  EXPECT_TRUE(set({ANY, 0x9000, 1, 0x51}).failedWith(ESRCH));
  EXPECT_EQ(Bench::load32(DESC), ANY);
  EXPECT_EQ(gdtBytes(), full);
  // Storing the empty descriptor frees an entry for the next automatic choice.
  EXPECT_FALSE(set({7, 0, 0, 0x28}).error);
  EXPECT_FALSE(set({ANY, 0x7777, 0xff, 0x51}).error);
  EXPECT_EQ(Bench::load32(DESC), 7u);
  EXPECT_EQ(record(7), (UserDesc{7, 0x7777, 0xff, 0x51}));
}

TEST_F(ThreadAreas, FailuresChangeNothing) {
  const std::vector<std::uint8_t> before = gdtBytes();
  struct Case {
    const char* what;
    std::uint32_t address;
    UserDesc desc;
    int errorNumber;
  } cases[] = {
      {"entry 5", DESC, {5, 0x1234, 0xfffff, 0x51}, EINVAL},
      {"entry 9", DESC, {9, 0x1234, 0xfffff, 0x51}, EINVAL},
      {"read-only user_desc", READ_ONLY + 0x10, {6, 0x1234, 0xfffff, 0x51}, EFAULT},
      // The user_desc runs from the mapped page into the hole after it: refused before any
      // copy, so the translator never touches the hole.
      {"straddling the end of a mapping", AREA + 0x1000 - 8, {6, 0x1234, 0xfffff, 0x51}, EFAULT},
      {"null", 0, {6, 0, 0, 0}, EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only entry and base are stored: at AREA + 0xff8 they fill the last eight bytes of the page,
    // and limit would already fall in the hole. Address 0 is skipped altogether.
    if (c.address != 0) {  // the words that lie in the mapping
      Bench::store32(c.address, c.desc.entry);
      Bench::store32(c.address + 4, c.desc.base);
    }
    EXPECT_TRUE(bench.call(SET_THREAD_AREA, {c.address}).failedWith(c.errorNumber));
    // The same errors are expected from the reading call, which has to write its result into the
    // user_desc and so also needs it writable.
    EXPECT_TRUE(bench.call(GET_THREAD_AREA, {c.address}).failedWith(c.errorNumber));
    EXPECT_EQ(gdtBytes(), before);
  }
}

TEST_F(ThreadAreas, GetThreadAreaReadsTheRecord) {
  // The junk base and limit must be overwritten; only the entry number is input to this call.
  putDesc(DESC, {6, 0xdead, 0xbeef, 0});
  const Outcome outcome = bench.call(GET_THREAD_AREA, {DESC});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(getDesc(DESC), (UserDesc{6, 0, 0, 0x28}));  // as start-up leaves it
  EXPECT_FALSE(set({8, 0x5000, 0x10, 0x51}).error);
  putDesc(DESC + 16, {8, 0, 0, 0});
  EXPECT_FALSE(bench.call(GET_THREAD_AREA, {DESC + 16}).error);
  EXPECT_EQ(getDesc(DESC + 16), (UserDesc{8, 0x5000, 0x10, 0x51}));
  putDesc(DESC, {5, 0, 0, 0});
  EXPECT_TRUE(bench.call(GET_THREAD_AREA, {DESC}).failedWith(EINVAL));
  EXPECT_EQ(getDesc(DESC), (UserDesc{5, 0, 0, 0}));
}

TEST_F(ThreadAreas, ModifyLdtReadsAndWritesTheProcessTable) {
  // The first two cases differ only in the address and fix the order of checks: address 0 gives
  // EINVAL even for an unknown function, which otherwise gives ENOSYS.
  struct Case {
    const char* what;
    std::uint32_t function, address;
    UserDesc desc;
    std::uint32_t count;
    int errorNumber;  // 0: success
  } cases[] = {
      {"another function", 2, DESC, {0, 0, 0, 0}, 16, ENOSYS},
      {"another function, address 0", 2, 0, {0, 0, 0, 0}, 16, EINVAL},
      {"write, address 0", 1, 0, {0, 0, 0, 0}, 16, EINVAL},
      {"entry 8192", 1, DESC, {8192, 0x1000, 0xff, 0x51}, 16, EINVAL},
      {"write into a read-only area", 0x11, READ_ONLY, {3, 0x1000, 0xff, 0x51}, 16, EFAULT},
      {"record straddling the end of a mapping", 0x11, AREA + 0x1000 - 8, {3, 0x1000, 0xff, 0x51}, 16, EFAULT},
      {"read past the end of a mapping", 0, AREA + 0x1000 - 8, {0, 0, 0, 0}, 16, EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Other addresses get no descriptor, since a full 16-byte store at AREA + 0xff8 would run into
    // the hole. Those cases must fail on the address alone.
    if (c.address == DESC) putDesc(DESC, c.desc);
    EXPECT_TRUE(bench.call(MODIFY_LDT, {c.function, c.address, c.count}).failedWith(c.errorNumber));
    for (const auto& record : localDescriptorTable) {
      ASSERT_TRUE(record[0] == 0 && record[1] == 0 && record[2] == 0 && record[3] == 0);
    }
  }

  // func 0x11 writes record 8191, which a segment load of that LDT selector then reads.
  putDesc(DESC, {8191, 0x12345000, 0xff, 0x51});
  EXPECT_FALSE(bench.call(MODIFY_LDT, {0x11, DESC, 16}).error);
  // The table keeps the subject's bytes unchanged, so a raw comparison works without decoding.
  EXPECT_EQ(std::memcmp(localDescriptorTable[8191], Bench::loadBytes(DESC, 16).data(), 16), 0);
  // Index 8191 in the upper bits, 4 for the local table and 3 for the privilege level give 0xffff,
  // the highest selector there is.
  const std::uint32_t selector = 8191 << 3 | 4 | 3;
  setSubjectRegister(bench.context->registers, REG_GS, selector);
  std::uint64_t tag = 0;
  // 5 is the x86 number of GS, so the base from the record must arrive in REG_GS_BASE.
  loadSegmentDescriptor(bench.context, 5, selector, &tag);
  EXPECT_EQ(bench.reg(REG_GS_BASE), 0x12345000u);

  // func 1 writes record 0; func 0 with 16 bytes reads it back.
  putDesc(DESC, {0, 0xabc000, 0x3, 0x41});
  // The count is 0 and the write must still succeed, so its size does not come from the count.
  EXPECT_FALSE(bench.call(MODIFY_LDT, {1, DESC, 0}).error);
  // Fills twice the length that is read, so the untouched word at DESC + 0x50 proves the copy
  // stopped after 16 bytes.
  Bench::fill(DESC + 0x40, 32, 0xee);
  const Outcome read = bench.call(MODIFY_LDT, {0, DESC + 0x40, 16});
  EXPECT_FALSE(read.error);
  // A successful read returns 0 here, not the number of bytes copied.
  EXPECT_EQ(read.eax, 0u);
  EXPECT_EQ(getDesc(DESC + 0x40), (UserDesc{0, 0xabc000, 0x3, 0x41}));
  EXPECT_EQ(Bench::load32(DESC + 0x50), 0xeeeeeeeeu);
}

TEST_F(ThreadAreas, ModifyLdtReadsAFreshTableAsZerosUpToItsEnd) {
  // A read asking for more than the table copies the table's 128 KiB.
  bench.mapSubject(0x100000, 0x21000, true, true);
  Bench::fill(0x100000, 0x21000, 0xee);
  // 8192 records of 16 bytes make 0x20000, so this asks for one record too many. The mapping is a
  // page longer than the table, which lets the word just past the copy be checked at 0x120000.
  EXPECT_FALSE(bench.call(MODIFY_LDT, {0, 0x100000, 0x20010}).error);
  const std::vector<std::uint8_t> copied = Bench::loadBytes(0x100000, 0x20000);
  EXPECT_EQ(copied, std::vector<std::uint8_t>(0x20000, 0));
  EXPECT_EQ(Bench::load32(0x120000), 0xeeeeeeeeu);
}

}  // namespace
