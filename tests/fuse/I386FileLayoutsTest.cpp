// The i386 file layouts: open flags both ways, struct stat64, and the time records.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386OpenFlags.h"

namespace {

// Each row is checked in both directions, so a row must pair values that convert back to exactly
// what they came from; a subject flag the host lacks could not stand in this table.
TEST(I386OpenFlags, BitsMoveWhereTheHostKeepsThemAndUnknownBitsAreDropped) {
  struct Case {
    const char* what;
    std::uint32_t subject;
    std::uint32_t host;
  };
  // The two sides use some of the same bits for different flags: 0x4000 is O_DIRECT for the
  // subject but O_DIRECTORY on the host. A conversion must therefore read the original word
  // throughout and not test bits it has just moved. In the first row 0x18000 becomes 0x14000.
  const Case cases[] = {
      {"O_LARGEFILE | O_DIRECTORY", 0x8000 | 0x10000, 0x10000 | 0x4000},
      {"O_DIRECT", 0x4000, 0x20000},
      {"O_NOFOLLOW", 0x20000, 0x8000},
      {"access mode, O_CREAT .. O_ASYNC", 0x3fc3, 0x3fc3},
      {"O_NOATIME, O_CLOEXEC", 0x40000 | 0x80000, 0x40000 | 0x80000},
      {"O_SYNC", 0x101000, 0x101000},
      {"O_PATH", 0x200000, 0x200000},
      {"O_TMPFILE | O_RDWR", 0x400000 | 0x10000 | 2, 0x400000 | 0x4000 | 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertOpenFlagsToHost(c.subject), c.host) << c.what;
    EXPECT_EQ(convertOpenFlagsToSubject(c.host), c.subject) << c.what;
  }
  // Bits neither side defines.
  EXPECT_EQ(convertOpenFlagsToHost(0x3c | 0x800000 | 0x80000000u | 1), 1u);
  // Of these bits only the access mode's 1 survives; 0x3c, 0x800000 and the top bit vanish in both
  // directions.
  EXPECT_EQ(convertOpenFlagsToSubject(0x3c | 0x800000 | 0x80000000u | 1), 1u);
}

constexpr std::uint32_t AREA = 0x10000;

// Width may be at most 8, and offset + width must stay inside the vector, since the indexing is
// unchecked. Each byte is widened before the shift because shifting an int by 32 or more is
// undefined.
std::uint64_t little(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

TEST(I386FileLayouts, Stat64FieldsSitAtTheirOffsetsLittleEndian) {
  syscallbench::Bench bench;
  bench.mapSubject(AREA, 0x1000, true, true);
  // The non-zero fill makes a skipped byte visible: padding must read back as 0, not 0xee.
  bench.fill(AREA, 0x200, 0xee);
  struct stat host;
  std::memset(&host, 0, sizeof host);
  host.st_dev = 0x0102030405060708;
  host.st_ino = 0x1122334455667788;  // above 2^32
  host.st_mode = 040755;
  host.st_nlink = 0x100000007;  // the high bits are lost
  host.st_uid = 1000;
  host.st_gid = 0xfffffffe;
  host.st_rdev = 0x0a0b0c0d0e0f1011;
  host.st_size = 5LL << 30;  // 5 GiB
  host.st_blksize = 4096;
  host.st_blocks = 0x123456789;
  host.st_atim = {0x60000001, 111};
  host.st_mtim = {0x60000002, 222222222};
  host.st_ctim = {0x160000003, 999999999};
  // Starting 8 bytes into the area leaves filled bytes in front of the record that would show a
  // write before it.
  putStat64(AREA + 8, host);
  const std::vector<std::uint8_t> bytes = bench.loadBytes(AREA + 8, I386_STAT64_BYTES);
  struct Field {
    const char* name;
    std::size_t offset;
    std::size_t width;
    std::uint64_t value;
  };
  // Each row begins where the previous one ends, so the table has neither gaps nor overlaps.
  const Field fields[] = {
      {"st_dev", 0, 8, 0x0102030405060708},
      {"padding", 8, 4, 0},
      {"truncated inode", 12, 4, 0x55667788},
      {"st_mode", 16, 4, 040755},
      {"st_nlink", 20, 4, 7},
      {"st_uid", 24, 4, 1000},
      {"st_gid", 28, 4, 0xfffffffe},
      {"st_rdev", 32, 8, 0x0a0b0c0d0e0f1011},
      {"padding", 40, 4, 0},
      {"st_size", 44, 8, 5ULL << 30},
      {"st_blksize", 52, 4, 4096},
      {"st_blocks", 56, 8, 0x123456789},
      {"st_atime", 64, 4, 0x60000001},
      {"st_atime_nsec", 68, 4, 111},
      {"st_mtime", 72, 4, 0x60000002},
      {"st_mtime_nsec", 76, 4, 222222222},
      {"st_ctime", 80, 4, 0x60000003},
      {"st_ctime_nsec", 84, 4, 999999999},
      {"st_ino", 88, 8, 0x1122334455667788},
  };
  std::size_t covered = 0;
  for (const Field& field : fields) {
    EXPECT_EQ(little(bytes, field.offset, field.width), field.value) << field.name;
    covered += field.width;
  }
  // With contiguous rows, an equal sum (96) means every byte of the record has been checked.
  EXPECT_EQ(covered, I386_STAT64_BYTES);
  // Nothing around the record is touched.
  EXPECT_EQ(bench.loadBytes(AREA, 8), std::vector<std::uint8_t>(8, 0xee));
  EXPECT_EQ(bench.loadBytes(AREA + 8 + I386_STAT64_BYTES, 8), std::vector<std::uint8_t>(8, 0xee));
}

TEST(I386FileLayouts, TimeWordsAreSignExtendedAndSpecialValuesPass) {
  syscallbench::Bench bench;
  bench.mapSubject(AREA, 0x1000, true, true);
  // UTIME_NOW and UTIME_OMIT are (1 << 30) - 1 and - 2 on both sides.
  const std::uint32_t words[] = {0xffffffff, 0x3fffffff, 0x7fffffff, 0x3ffffffe};
  // The words form two seconds/fraction pairs: words 0 and 1 make the first record, 2 and 3 the
  // second.
  for (int i = 0; i < 4; ++i) bench.store32(AREA + 4 * i, words[i]);
  struct timespec specs[2];
  getI386Timespecs(AREA, specs, 2);
  EXPECT_EQ(specs[0].tv_sec, -1);
  EXPECT_EQ(specs[0].tv_nsec, UTIME_NOW);
  EXPECT_EQ(specs[1].tv_sec, 0x7fffffff);
  EXPECT_EQ(specs[1].tv_nsec, UTIME_OMIT);
  // Only the first pair's fraction changes: 0xfffffff0 sign-extends to -16, while the second pair
  // keeps its earlier words.
  bench.store32(AREA + 4, 0xfffffff0);
  struct timeval vals[2];
  getI386Timevals(AREA, vals, 2);
  EXPECT_EQ(vals[0].tv_sec, -1);
  EXPECT_EQ(vals[0].tv_usec, -16);
  EXPECT_EQ(vals[1].tv_sec, 0x7fffffff);

  // Two 8-byte records fill the first 16 bytes, so the word at 16 must keep its fill; a 64-bit
  // field written by mistake would disturb it.
  bench.fill(AREA, 32, 0xee);
  putI386Timespec(AREA, {-2, 999999999});
  putI386Timeval(AREA + 8, {0x12345678, 999999});
  EXPECT_EQ(bench.load32(AREA), 0xfffffffeu);
  EXPECT_EQ(bench.load32(AREA + 4), 999999999u);
  EXPECT_EQ(bench.load32(AREA + 8), 0x12345678u);
  EXPECT_EQ(bench.load32(AREA + 12), 999999u);
  EXPECT_EQ(bench.load32(AREA + 16), 0xeeeeeeeeu);
}

}  // namespace
