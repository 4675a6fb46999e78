// The i386 stat and statfs records from synthetic host records: every field at its offset,
// little-endian, and what the older stat records refuse.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"

namespace statRecordsTest {

namespace {

constexpr std::uint32_t AREA = 0x10000;
// The record starts 0x100 bytes inside the filled area, so that bytes written in front of it can
// be seen too.
constexpr std::uint32_t RECORD = AREA + 0x100;

// One expected field: width bytes from offset on, read as a little-endian number. A width of eight
// is the most that value can hold.
struct Field {
  const char* name;
  std::size_t offset;
  std::size_t width;
  std::uint64_t value;
};

class StatRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.mapSubject(AREA, 0x1000, true, true);
    bench.fill(AREA, 0x400, 0xAA);
  }

  // Every field of the table at RECORD; the fields cover the record whole.
  void expectFields(const std::vector<Field>& fields, std::uint32_t bytes) {
    const std::vector<std::uint8_t> image = bench.loadBytes(RECORD, bytes);
    std::size_t covered = 0;
    for (const Field& field : fields) {
      std::uint64_t value = 0;
      // The lowest byte comes first: 01 08 00 00 gives 0x01 + (0x08 << 8) = 0x0801.
      for (std::size_t i = 0; i < field.width; ++i) value |= std::uint64_t{image[field.offset + i]} << (8 * i);
      EXPECT_EQ(value, field.value) << field.name;
      covered += field.width;
    }
    EXPECT_EQ(covered, bytes);
    // The four bytes behind the record must keep the fill, which shows a writer that goes past the
    // end.
    EXPECT_EQ(bench.loadBytes(RECORD + bytes, 4), std::vector<std::uint8_t>(4, 0xAA));
  }
  // Covers 0x100 bytes on both sides of the record as well as the record itself; it needs a fresh
  // fill before the call.
  bool untouched(std::uint32_t bytes) {
    return bench.loadBytes(AREA, 0x200 + bytes) == std::vector<std::uint8_t>(0x200 + bytes, 0xAA);
  }

  // A host record with values at and beyond the older limits: the ids exceed 16 bits, the block
  // count and the access time exceed 32 bits, and the size is the largest that the older records
  // accept. The inode fits four bytes but not two, so tests of the oldest record must replace it.
  static struct stat hostStat() {
    struct stat host;
    std::memset(&host, 0, sizeof host);
    host.st_dev = makedev(8, 1);
    host.st_ino = 0x12345678;
    host.st_mode = S_IFREG | 0644;
    host.st_nlink = 3;
    host.st_uid = 70000;
    host.st_gid = 70000;
    host.st_rdev = makedev(0, 0x123);
    host.st_size = 0x7FFFFFFF;
    host.st_blksize = 4096;
    host.st_blocks = 0x123456789;
    host.st_atim = {0x160000001, 111};
    host.st_mtim = {0x60000002, 222};
    host.st_ctim = {0x60000003, 333};
    return host;
  }

  syscallbench::Bench bench;
};

TEST_F(StatRecords, OldDeviceNumbersKeepEightBitsOfEachPart) {
  EXPECT_EQ(oldDeviceNumber(makedev(8, 1)), 0x0801);
  // The minor number 0x123 needs nine bits and is not cut to 0x23: its ninth bit lands in the
  // major's byte, the same result as major 1 with minor 0x23.
  EXPECT_EQ(oldDeviceNumber(makedev(0, 0x123)), 0x0123);
  EXPECT_EQ(oldDeviceNumber(makedev(1, 3)), 0x0103);
}

TEST_F(StatRecords, NewStatCutsToItsFieldsAndShowsWideIdsAsOverflowIds) {
  ASSERT_TRUE(putNewStat(RECORD, hostStat()));
  // Block count and times lose their upper bits without a refusal: 0x123456789 becomes 0x23456789
  // and 0x160000001 becomes 0x60000001. An id that is too wide becomes 65534 instead of being cut.
  expectFields({{"st_dev", 0, 4, 0x0801},
                {"st_ino", 4, 4, 0x12345678},
                {"st_mode", 8, 2, S_IFREG | 0644},
                {"st_nlink", 10, 2, 3},
                {"st_uid", 12, 2, 65534},
                {"st_gid", 14, 2, 65534},
                {"st_rdev", 16, 4, 0x0123},
                {"st_size", 20, 4, 0x7FFFFFFF},
                {"st_blksize", 24, 4, 4096},
                {"st_blocks", 28, 4, 0x23456789},
                {"st_atime", 32, 4, 0x60000001},
                {"st_atime_nsec", 36, 4, 111},
                {"st_mtime", 40, 4, 0x60000002},
                {"st_mtime_nsec", 44, 4, 222},
                {"st_ctime", 48, 4, 0x60000003},
                {"st_ctime_nsec", 52, 4, 333},
                {"unused", 56, 8, 0}},
               I386_NEW_STAT_BYTES);
}

TEST_F(StatRecords, OldStatKeepsSixteenBitFields) {
  struct stat host = hostStat();
  // The largest inode that two bytes hold; the sample's own inode would make the call refuse.
  host.st_ino = 65535;
  // One id now fits and the other does not, so the same record shows a user id kept and a group id
  // replaced.
  host.st_uid = 1000;
  ASSERT_TRUE(putOldStat(RECORD, host));
  // This layout has no block fields and no nanoseconds. The two bytes at 14 bring st_size to a
  // multiple of four and must be written as zero, not left with the fill.
  expectFields({{"st_dev", 0, 2, 0x0801},
                {"st_ino", 2, 2, 65535},
                {"st_mode", 4, 2, S_IFREG | 0644},
                {"st_nlink", 6, 2, 3},
                {"st_uid", 8, 2, 1000},
                {"st_gid", 10, 2, 65534},
                {"st_rdev", 12, 2, 0x0123},
                {"padding", 14, 2, 0},
                {"st_size", 16, 4, 0x7FFFFFFF},
                {"st_atime", 20, 4, 0x60000001},
                {"st_mtime", 24, 4, 0x60000002},
                {"st_ctime", 28, 4, 0x60000003}},
               I386_OLD_STAT_BYTES);
}

// What a 32-bit record cannot hold is refused whole: a size from 2 GiB on would read as
// negative in a 32-bit off_t, and 4 GiB as empty.
TEST_F(StatRecords, OlderRecordsRefuseWhatTheyCannotHoldAndWriteNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(struct stat*);
    bool oldRefuses;
    bool newRefuses;
  };
  // Only inode 65536 separates the two records: it exceeds two bytes but fits four. The others
  // would turn into believable wrong values if cut: a link count of 0x10000 would read as 0, and a
  // size of 2^32 + 1 as 1.
  const Case cases[] = {
      {"inode 65536", [](struct stat* s) { s->st_ino = 65536; }, true, false},
      {"inode 2^32", [](struct stat* s) { s->st_ino = 1ULL << 32; }, true, true},
      {"link count 0x10000", [](struct stat* s) { s->st_nlink = 0x10000; }, true, true},
      {"size 0x80000000", [](struct stat* s) { s->st_size = 0x80000000LL; }, true, true},
      {"size 2^32", [](struct stat* s) { s->st_size = 1LL << 32; }, true, true},
      {"size 2^32 + 1", [](struct stat* s) { s->st_size = (1LL << 32) + 1; }, true, true},
  };
  for (const Case& c : cases) {
    struct stat host = hostStat();
    // An inode both records accept, so that a refusal can come only from the change applied next.
    host.st_ino = 100;
    c.change(&host);
    bench.fill(AREA, 0x400, 0xAA);
    EXPECT_EQ(putOldStat(RECORD, host), !c.oldRefuses) << c.what;
    if (c.oldRefuses) EXPECT_TRUE(untouched(I386_OLD_STAT_BYTES)) << c.what;
    // Filled again because the old form may just have written its record to the same place.
    bench.fill(AREA, 0x400, 0xAA);
    EXPECT_EQ(putNewStat(RECORD, host), !c.newRefuses) << c.what;
    if (c.newRefuses) EXPECT_TRUE(untouched(I386_NEW_STAT_BYTES)) << c.what;
  }
}

// Each count has bits above the lower 32, so a cut value and a whole one cannot be confused, and
// the small numbers differ so that swapped fields show.
struct statfs hostStatfs() {
  struct statfs host;
  std::memset(&host, 0, sizeof host);
  host.f_type = 0xEF53;
  host.f_bsize = 4096;
  host.f_blocks = 0x123456789;
  host.f_bfree = 0x200000001;
  host.f_bavail = 0x300000002;
  host.f_files = 0x400000003;
  host.f_ffree = 0x500000004;
  const int fsid[2] = {1, 2};
  // Copied as bytes, which avoids naming the member inside fsid_t; that name differs between C
  // libraries.
  std::memcpy(&host.f_fsid, fsid, sizeof fsid);
  host.f_namelen = 255;
  host.f_frsize = 4096;
  host.f_flags = 0x1020;
  for (int i = 0; i < 4; ++i) host.f_spare[i] = i + 1;
  return host;
}

TEST_F(StatRecords, StatfsKeepsLowHalves) {
  // Unlike the older stat records, this one is not refused when a count is too large: 0x200000001
  // free blocks simply become 1.
  putI386Statfs(RECORD, hostStatfs());
  expectFields({{"f_type", 0, 4, 0xEF53},
                {"f_bsize", 4, 4, 4096},
                {"f_blocks", 8, 4, 0x23456789},
                {"f_bfree", 12, 4, 1},
                {"f_bavail", 16, 4, 2},
                {"f_files", 20, 4, 3},
                {"f_ffree", 24, 4, 4},
                {"f_fsid[0]", 28, 4, 1},
                {"f_fsid[1]", 32, 4, 2},
                {"f_namelen", 36, 4, 255},
                {"f_frsize", 40, 4, 4096},
                {"f_flags", 44, 4, 0x1020},
                {"f_spare[0]", 48, 4, 1},
                {"f_spare[1]", 52, 4, 2},
                {"f_spare[2]", 56, 4, 3},
                {"f_spare[3]", 60, 4, 4}},
               I386_STATFS_BYTES);
}

TEST_F(StatRecords, Statfs64KeepsTheCountsWhole) {
  putI386Statfs64(RECORD, hostStatfs());
  // The five counts take eight bytes each, so everything behind them lies 20 bytes later than in
  // the short record: f_fsid moves from 28 to 48, and the size grows from 64 to 84.
  expectFields({{"f_type", 0, 4, 0xEF53},
                {"f_bsize", 4, 4, 4096},
                {"f_blocks", 8, 8, 0x123456789},
                {"f_bfree", 16, 8, 0x200000001},
                {"f_bavail", 24, 8, 0x300000002},
                {"f_files", 32, 8, 0x400000003},
                {"f_ffree", 40, 8, 0x500000004},
                {"f_fsid[0]", 48, 4, 1},
                {"f_fsid[1]", 52, 4, 2},
                {"f_namelen", 56, 4, 255},
                {"f_frsize", 60, 4, 4096},
                {"f_flags", 64, 4, 0x1020},
                {"f_spare[0]", 68, 4, 1},
                {"f_spare[1]", 72, 4, 2},
                {"f_spare[2]", 76, 4, 3},
                {"f_spare[3]", 80, 4, 4}},
               I386_STATFS64_BYTES);
}

}  // namespace

}  // namespace statRecordsTest
