// getdents, getdents64 and old readdir through the i386 call table: the three record
// layouts, a long directory read to its end, escape symlinks, errors, an entry changed
// during the walk, and the cookies that stand for positions beyond 31 bits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostCallRecorder.h"
#include "PathCallFixture.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/DirectoryCookies.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace directoryReadingTest {

namespace {

using syscallbench::HostCall;
using syscallbench::HostCallRecorder;

using namespace i386call;
using Call = std::uint32_t;

// File system numbers for two uses: the escape link test plants the first two in a descriptor's
// entry to steer how its records' types are treated, and the tmpfs one is compared with what
// statfs reports for /dev/shm.
constexpr std::int64_t EXT4_MAGIC = 0xEF53;
constexpr std::int64_t REISERFS_MAGIC = 0x52654973;
constexpr long TMPFS_MAGIC_NUMBER = 0x01021994;

// One record as the subject reads it.
struct Record {
  // Both layouts are widened into this one shape, so tests compare records without caring which
  // call produced them. The name is a copy and outlives the buffer it was parsed from.
  std::uint64_t inode;
  std::int64_t position;
  std::uint16_t length;
  std::uint8_t type;
  std::string name;
};

// Builds a value from width bytes, lowest byte first: the bytes 88 77 66 55 give 0x55667788. The
// caller keeps offset + width within the vector and width at 8 or less.
std::uint64_t little(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

// The subject's records in count bytes: getdents64's layout, or (wide false) getdents'.
std::vector<Record> parse(const std::vector<std::uint8_t>& bytes, bool wide) {
  std::vector<Record> records;
  // Each record's own length leads to the next one, so a wrong length in one record derails all
  // that follow it.
  for (std::size_t offset = 0; offset < bytes.size();) {
    Record record;
    if (wide) {
      record.inode = little(bytes, offset, 8);
      record.position = static_cast<std::int64_t>(little(bytes, offset + 8, 8));
      record.length = static_cast<std::uint16_t>(little(bytes, offset + 16, 2));
      record.type = bytes[offset + 18];
      record.name = reinterpret_cast<const char*>(&bytes[offset + 19]);
    } else {
      record.inode = little(bytes, offset, 4);
      // The cast through a signed 32-bit type extends the sign: a narrow position with its top bit
      // set becomes negative, and the tests' unsigned comparison with 0x7FFFFFFF then rejects it.
      record.position = static_cast<std::int32_t>(little(bytes, offset + 4, 4));
      record.length = static_cast<std::uint16_t>(little(bytes, offset + 8, 2));
      record.name = reinterpret_cast<const char*>(&bytes[offset + 10]);
      // getdents has no type field in its header. The type sits in the record's last byte, behind
      // the name and padding, so a record of length 32 holds it at byte 31; the length must
      // therefore be read first.
      record.type = bytes[offset + record.length - 1];
    }
    // A length of 0 would leave the offset where it is and loop forever, so the parse reports a
    // failure and returns what it has so far.
    if (record.length == 0) {
      ADD_FAILURE() << "a record of length 0 at " << offset;
      break;
    }
    records.push_back(record);
    offset += record.length;
  }
  return records;
}

// The host's own getdents64 records of a descriptor, to its end.
std::vector<Record> hostRecords(int fd, std::size_t count = 4096) {
  std::vector<Record> records;
  std::vector<std::uint8_t> buffer(count);
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    // End of directory (0) and failure (-1) both end the walk. The descriptor is left at its end,
    // so callers compare against a subject descriptor opened separately, with a position of its
    // own.
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + offset);
      records.push_back({entry->d_ino, entry->d_off, entry->d_reclen, entry->d_type, entry->d_name});
      offset += entry->d_reclen;
    }
  }
  return records;
}

// Fixture for calls that write records to the subject's buffer at OUT. Buffers are painted with
// 0xAA beforehand, and a byte that no longer holds 0xAA shows that the call wrote there.
class DirectoryReading : public SubjectPathCalls {
 protected:
  void SetUp() override {
    SubjectPathCalls::SetUp();
    bench.fill(OUT, 0x2000, 0xAA);
  }

  std::uint32_t fd(int number) { return static_cast<std::uint32_t>(number); }
  bool untouched(std::uint32_t from, std::uint32_t count) {
    return bench.loadBytes(from, count) == std::vector<std::uint8_t>(count, 0xAA);
  }

  // One call; the records it returned (the bytes after them must be untouched).
  std::vector<Record> read(Call call, int descriptor, std::uint32_t count, long* got = nullptr) {
    // Painting before each call keeps records left by an earlier call from passing as new ones,
    // and lets the check below find writes behind the returned length.
    bench.fill(OUT, count, 0xAA);
    const syscallbench::Outcome outcome = bench.call(call, {fd(descriptor), OUT, count});
    EXPECT_FALSE(outcome.error) << outcome.value;
    if (got != nullptr) *got = outcome.value;
    // An empty result stands for an error as well as for the end of the directory. The error has
    // already been recorded as a failure above, and a caller that must tell them apart passes got.
    if (outcome.error || outcome.value <= 0) return {};
    const std::uint32_t bytes = static_cast<std::uint32_t>(outcome.value);
    EXPECT_TRUE(untouched(OUT + bytes, count - bytes));
    return parse(bench.loadBytes(OUT, bytes), call == GETDENTS64);
  }
  // Every record to the end of the directory.
  std::vector<Record> readAll(Call call, int descriptor, std::uint32_t count) {
    // The descriptor keeps its position between calls, so each read continues where the last one
    // stopped. An error also gives an empty list, which ends the loop instead of repeating the
    // failing call.
    std::vector<Record> all;
    for (;;) {
      std::vector<Record> some = read(call, descriptor, count);
      if (some.empty()) break;
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }

  // Gives null once the descriptor has no entry, which one test checks for. The table's lock
  // covers the lookup alone; callers use the returned pointer after it has been released.
  SubjectFileDescriptor* entryOf(int descriptor) {
    acquireStaticLock(&table()->tableLock, bench.context);
    SubjectFileDescriptor* entry = table()->entryOf(descriptor);
    releaseStaticLock(&table()->tableLock, bench.context);
    return entry;
  }

  // A directory R/relative with count files whose names run from 1 to 255 characters.
  std::set<std::string> makeManyFiles(const std::string& relative, int count) {
    makeDirectory(relative);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
      const std::string number = std::to_string(i);
      // Spreads the lengths over 1 to 255 in a fixed order: files 0, 1, 2 and 3 get 1, 98, 195 and
      // 37. Record sizes thus vary from one to the next, and so does the place where a buffer runs
      // full.
      std::size_t length = 1 + (static_cast<std::size_t>(i) * 97) % 255;
      // The name must hold its whole number to be unique: file 255 would get length 1 and is
      // raised to 3. Without this the unsigned subtraction in the next line would wrap around.
      if (length < number.size()) length = number.size();
      const std::string name = number + std::string(length - number.size(), 'n');
      makeFile(relative + "/" + name);
      names.insert(name);
    }
    return names;
  }
};

// Turns a typed handler into the common type of the method table's slots. This cast accepts any
// function type, so callers first static_cast the handler to its slot's own type, which makes the
// compiler check the signature.
template <typename Operation>
SpecialFileOperation method(Operation operation) {
  return reinterpret_cast<SpecialFileOperation>(operation);
}

// --- the three layouts ------------------------------------------------------------------

// A special type's answer: one host record of the name 'abcde'.
void hostRecordOfAbcde(std::uint8_t* record, bool wide) {
  // Zeroing all 32 bytes gives the padding a known value. The two host layouts then share inode,
  // position and length in bytes 0 to 17 and differ in where the name and type go.
  std::memset(record, 0, 32);
  // The halves of this number differ, so a test can tell which one survives in a 32-bit field: the
  // low half, 0x55667788.
  const std::uint64_t inode = 0x1122334455667788;
  const std::int64_t position = 0x12345678;
  const std::uint16_t length = 32;
  std::memcpy(record, &inode, 8);
  std::memcpy(record + 8, &position, 8);
  std::memcpy(record + 16, &length, 2);
  if (wide) {
    record[18] = DT_REG;
    // Six bytes, so that the terminating zero is copied with the five letters.
    std::memcpy(record + 19, "abcde", 6);
  } else {
    std::memcpy(record + 18, "abcde", 6);
    record[31] = DT_REG;
  }
}
SyscallReturn answerDirent(ThreadContext*, SyscallError, int, void* buffer, unsigned int) {
  // The descriptor and size are ignored: the answer is the same single record on every call, and
  // the return value is its length in bytes, as a real getdents would report.
  hostRecordOfAbcde(static_cast<std::uint8_t*>(buffer), false);
  return 32;
}
SyscallReturn answerDirent64(ThreadContext*, SyscallError, int, void* buffer, unsigned int) {
  hostRecordOfAbcde(static_cast<std::uint8_t*>(buffer), true);
  return 32;
}

TEST_F(DirectoryReading, EachLayoutPutsItsFieldsWhereTheI386KernelDoes) {
  // A method table with null in each slot but the two under test. It is declared before the hook
  // that takes its address, so it is destroyed after the hook.
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  methods[FST_GETDENTS] = method(static_cast<FstGetdentsOperation>(&answerDirent));
  methods[FST_GETDENTS64] = method(static_cast<FstGetdents64Operation>(&answerDirent64));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_EventFileDescriptor, methods.data());
  // A real directory installed under the event type, so both calls reach the two handlers above
  // and the input bytes are known exactly, whatever the file system holds.
  const int special = openInstalled(root + "/work", O_RDONLY | O_DIRECTORY, FDT_EVENT);
  struct Field {
    std::size_t offset;
    std::size_t width;
    std::uint64_t value;
  };
  struct Case {
    Call call;
    std::vector<Field> fields;
    std::size_t nameOffset;
  };
  // Expected offsets follow from the field widths. The narrow header is 4 + 4 + 2 bytes, so the
  // name starts at 10; the wide one is 8 + 8 + 2 + 1, so it starts at 19. The length stays 32 in
  // both, even though the narrow header is 8 bytes shorter than the host's, and the narrow type
  // therefore stays at byte 31.
  const Case cases[] = {
      {GETDENTS, {{0, 4, 0x55667788}, {4, 4, 0x12345678}, {8, 2, 32}, {31, 1, DT_REG}}, 10},
      {GETDENTS64, {{0, 8, 0x1122334455667788}, {8, 8, 0x12345678}, {16, 2, 32}, {18, 1, DT_REG}}, 19},
  };
  for (const Case& c : cases) {
    bench.fill(OUT, 0x100, 0xAA);
    const syscallbench::Outcome outcome = bench.call(c.call, {fd(special), OUT, 0x100});
    ASSERT_FALSE(outcome.error) << c.call;
    EXPECT_EQ(outcome.value, 32) << c.call;
    const std::vector<std::uint8_t> bytes = bench.loadBytes(OUT, 32);
    for (const Field& field : c.fields)
      EXPECT_EQ(little(bytes, field.offset, field.width), field.value) << c.call << " at " << field.offset;
    // The length is given explicitly because a string built from the literal alone would stop at
    // the zero, and the terminator is part of what is checked.
    EXPECT_EQ(readSubject(OUT + static_cast<std::uint32_t>(c.nameOffset), 6), std::string("abcde\0", 6)) << c.call;
    EXPECT_TRUE(untouched(OUT + 32, 0x100 - 32)) << c.call;
  }
}

TEST_F(DirectoryReading, OldReaddirGivesOneRecordAndNothingAtTheEnd) {
  const int directory = openInstalled(root + "/work", O_RDONLY | O_DIRECTORY);
  {
    // Stands in for the host's answer. In this old layout the 16-bit field holds the length of the
    // name, not of the record, and the return value counts records, so success is 1 rather than a
    // number of bytes.
    HostCallRecorder recorder([](const HostCall& call, int*) -> long {
      auto* record = reinterpret_cast<std::uint8_t*>(call.arguments[1]);
      const std::uint64_t inode = 0x1122334455667788;
      const std::uint64_t position = 0x12345678;
      const std::uint16_t nameLength = 5;
      std::memcpy(record, &inode, 8);
      std::memcpy(record + 8, &position, 8);
      std::memcpy(record + 16, &nameLength, 2);
      std::memcpy(record + 18, "abcde", 6);
      return 1;
    });
    const syscallbench::Outcome outcome = bench.call(OLD_READDIR, {fd(directory), OUT, 1});
    ASSERT_FALSE(outcome.error) << outcome.value;
    EXPECT_EQ(outcome.value, 1);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.calls()[0].number, SYS_readdir);
    EXPECT_EQ(recorder.calls()[0].arguments[0], directory);
  }
  // The subject's record takes 4 + 4 + 2 bytes of header and 6 of name with its zero, 16 in all.
  // The 17th byte is loaded to show that nothing is written behind the terminator.
  const std::vector<std::uint8_t> bytes = bench.loadBytes(OUT, 17);
  EXPECT_EQ(little(bytes, 0, 4), 0x55667788u);
  EXPECT_EQ(little(bytes, 4, 4), 0x12345678u);
  EXPECT_EQ(little(bytes, 8, 2), 5u);
  EXPECT_EQ(readSubject(OUT + 10, 6), std::string("abcde\0", 6));
  EXPECT_EQ(bytes[16], 0xAA);

  // The record is checked whole once its name's length is known.
  bench.fill(HOLE - 0x100, 0x100, 0xAA);
  {
    HostCallRecorder recorder([](const HostCall& call, int*) -> long {
      auto* record = reinterpret_cast<std::uint8_t*>(call.arguments[1]);
      const std::uint16_t nameLength = 5;
      std::memcpy(record + 16, &nameLength, 2);
      std::memcpy(record + 18, "abcde", 6);
      return 1;
    });
    // Just 12 bytes are writable before the hole, while this record needs 16. The header alone
    // would fit, so the untouched check proves that no part is written before the whole range has
    // been tested.
    EXPECT_TRUE(bench.call(OLD_READDIR, {fd(directory), HOLE - 12, 1}).failedWith(EFAULT));
    EXPECT_TRUE(untouched(HOLE - 0x100, 0x100));
  }

  bench.fill(OUT, 0x100, 0xAA);
  // A host answer of 0 means the end of the directory; it must pass through as 0 with no record
  // stored.
  HostCallRecorder end([](const HostCall&, int*) -> long { return 0; });
  const syscallbench::Outcome outcome = bench.call(OLD_READDIR, {fd(directory), OUT, 1});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, 0);
  EXPECT_TRUE(untouched(OUT, 0x100));
}

// --- a long directory -------------------------------------------------------------------

TEST_F(DirectoryReading, ALongDirectoryIsReadToItsEndInTheHostsSteps) {
  const std::set<std::string> names = makeManyFiles("work/many", 300);
  struct Case {
    Call call;
    std::uint32_t count;
  };
  for (const Case& c : {Case{GETDENTS64, 4096}, Case{GETDENTS, 1000}}) {
    // Fresh descriptors for each case, opened separately for subject and host: each has its own
    // position, and both start at the beginning and advance in step.
    const int subject = openInstalled(root + "/work/many", O_RDONLY | O_DIRECTORY);
    const int host = open((root + "/work/many").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(host, 0);
    keep(host);
    std::map<std::string, int> seen;
    std::vector<std::uint8_t> hostBuffer(c.count);
    for (;;) {
      long got = 0;
      const std::vector<Record> records = read(c.call, subject, c.count, &got);
      const long hostGot = syscall(c.call == GETDENTS ? SYS_getdents : SYS_getdents64, host, hostBuffer.data(), c.count);
      // Equal byte counts at every step show that converted records keep the host's lengths, and
      // that none is dropped or held back for a later call.
      ASSERT_EQ(got, hostGot) << c.call;
      if (got == 0) break;
      for (const Record& record : records) {
        ++seen[record.name];
        // The made names start with a digit, so a leading dot marks the directory's own two
        // entries, "." and "..".
        EXPECT_EQ(record.type, record.name[0] == '.' ? DT_DIR : DT_REG) << c.call << " " << record.name;
        // Compared as unsigned, so a negative position fails as well as one that is too large.
        EXPECT_LE(static_cast<std::uint64_t>(record.position), 0x7FFFFFFFu) << c.call << " " << record.name;
      }
    }
    // The two extra entries are "." and "..". This size check has to come before the next loop,
    // because looking up a missing name there inserts it with count 0. That loop in turn catches
    // both missing and repeated names.
    EXPECT_EQ(seen.size(), names.size() + 2) << c.call;
    for (const std::string& name : names) EXPECT_EQ(seen[name], 1) << c.call << " " << name;
  }
}

// The buffer's second page lives in another address range: the records reach it there.
TEST_F(DirectoryReading, RecordsReachAPageLivingInAnotherAddressRange) {
  makeManyFiles("work/many", 60);
  const std::uint32_t secondPage = OUT + 0x1000;
  // The buffer starts 0x100 bytes before the page boundary, so of its 0x900 bytes 0x100 lie in the
  // first page and 0x800 in the moved one.
  const std::uint32_t buffer = secondPage - 0x100;
  const std::uint32_t count = 0x900;
  const std::uint64_t view = MultiRangePosixMemoryMapper::viewAddress(secondPage, 1);
  // Claims the page's address in range 1 without replacing a mapping already there. Kernels that
  // don't know the flag treat the address as a hint, hence the check that the result is the
  // address asked for.
  void* moved = mmap(reinterpret_cast<void*>(view), 0x1000, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(moved, reinterpret_cast<void*>(view));
  std::memset(moved, 0xAA, 0x1000);
  ensurePageMaps();
  const std::uint16_t savedEntry = subjectPageMap[secondPage >> 12];
  const bool savedInUse = addressSpaceIDsInUse;
  // The map is indexed by page number, the address shifted right by 12. This entry sends the
  // second page to range 1, the same range the view address above was computed for.
  subjectPageMap[secondPage >> 12] = mappedPageEntry(1, true, true, false, false);
  addressSpaceIDsInUse = true;

  const int directory = openInstalled(root + "/work/many", O_RDONLY | O_DIRECTORY);
  const syscallbench::Outcome outcome = bench.call(GETDENTS64, {fd(directory), buffer, count});
  // The result is gathered in two parts, 0x100 bytes from the first page and the rest straight
  // from the moved page, so it can be parsed as one buffer. This must happen before the page is
  // unmapped.
  std::vector<std::uint8_t> bytes = bench.loadBytes(OUT + 0x1000 - 0x100, 0x100);
  const auto* second = static_cast<const std::uint8_t*>(moved);
  bytes.insert(bytes.end(), second, second + count - 0x100);
  const auto* firstRange = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{secondPage});
  const bool subjectPageUntouched = std::vector<std::uint8_t>(firstRange, firstRange + 0x1000) ==
                                    std::vector<std::uint8_t>(0x1000, 0xAA);
  // The map and flag are restored before the first ASSERT that depends on the call. A failing
  // ASSERT leaves the test at once, and the changed state would leak into later tests.
  subjectPageMap[secondPage >> 12] = savedEntry;
  addressSpaceIDsInUse = savedInUse;
  munmap(moved, 0x1000);

  ASSERT_FALSE(outcome.error) << outcome.value;
  const int host = open((root + "/work/many").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(host, 0);
  keep(host);
  std::vector<std::uint8_t> hostBuffer(count);
  const long hostGot = syscall(SYS_getdents64, host, hostBuffer.data(), count);
  ASSERT_EQ(outcome.value, hostGot);
  const std::uint32_t got = static_cast<std::uint32_t>(outcome.value);
  // Without more than 0x100 bytes no record data would have reached the second page, and the test
  // would prove nothing.
  ASSERT_GT(got, 0x100u);
  const std::vector<Record> records = parse(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + got), true);
  std::size_t offset = 0;
  for (const Record& record : records) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(hostBuffer.data() + offset);
    EXPECT_EQ(record.name, entry->d_name);
    offset += entry->d_reclen;
  }
  // The host's own lengths were added up once for each parsed record, so reaching got exactly
  // means both sides hold the same number of records.
  EXPECT_EQ(offset, got);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + got, bytes.end()), std::vector<std::uint8_t>(count - got, 0xAA));
  // The page's old place in the first range stays as it was.
  EXPECT_TRUE(subjectPageUntouched);
}

// --- escape symlinks --------------------------------------------------------------------

TEST_F(DirectoryReading, EscapeLinksShowTheirTargetWhereTheRecordsAreTested) {
  // R/tmp holds an escape link to a host directory, a relative link and a link with another
  // absolute text.
  const std::string escaped = escape("dir", HOST_DIRECTORY);
  // Drops the leading "/tmp/", leaving the name as it appears in the directory's records.
  const std::string escapedName = escaped.substr(5);
  makeLink("x", "tmp/relative");
  makeLink("/etc", "tmp/absolute");
  // The path is used here without the root in front, so this is the inode of the host object the
  // link leads to. With the root in front, the same path names the link itself.
  const ino_t target = lstatOf(escaped).st_ino;
  struct Case {
    const char* what;
    Call call;
    std::int64_t fileSystemType;
    std::uint8_t escapedType;
  };
  // The target's inode is expected in all four cases, but the target's type just in the first. The
  // others keep DT_LNK: getdents whatever the file system, and getdents64 when the type is unknown
  // or reiserfs.
  const Case cases[] = {
      {"getdents64, types trusted", GETDENTS64, EXT4_MAGIC, DT_DIR},
      {"getdents64, file system unknown", GETDENTS64, 0, DT_LNK},
      {"getdents64, reiserfs", GETDENTS64, REISERFS_MAGIC, DT_LNK},
      {"getdents", GETDENTS, EXT4_MAGIC, DT_LNK},
  };
  for (const Case& c : cases) {
    const int directory = openInstalled(root + "/tmp", O_RDONLY | O_DIRECTORY);
    // Planted after the open, so the case doesn't depend on which file system the test really runs
    // on.
    entryOf(directory)->fileSystemType = c.fileSystemType;
    std::map<std::string, Record> records;
    for (const Record& record : readAll(c.call, directory, 4096)) records[record.name] = record;
    ASSERT_EQ(records.count(escapedName), 1u) << c.what;
    // getdents has a 32-bit inode field, so the expected number is cut to its low half.
    const std::uint64_t wanted = c.call == GETDENTS ? static_cast<std::uint32_t>(target) : target;
    EXPECT_EQ(records[escapedName].inode, wanted) << c.what;
    EXPECT_EQ(records[escapedName].type, c.escapedType) << c.what;
    // The test must not touch links that aren't escape links: a relative one and one with a
    // foreign absolute target both keep their own inode and type.
    for (const char* other : {"relative", "absolute"}) {
      const ino_t own = lstatOf(root + "/tmp/" + other).st_ino;
      EXPECT_EQ(records[other].inode, c.call == GETDENTS ? static_cast<std::uint32_t>(own) : own) << c.what;
      EXPECT_EQ(records[other].type, DT_LNK) << c.what;
    }
  }
}

// A special type reads the host's records and the descriptor loses its entry meanwhile:
// the walk has no path and tests nothing.
SyscallReturn readThenForgetEntry(ThreadContext* context, SyscallError error, int fd, void* buffer, unsigned int size) {
  // The records are read first, while the descriptor is intact, and the entry is released after
  // that. The caller therefore gets valid records for a descriptor that has lost its path.
  const long got = syscall(SYS_getdents64, fd, buffer, size);
  if (got < 0) return error.fail(errno);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  table->releaseEntry(fd);
  releaseStaticLock(&table->tableLock, context);
  return static_cast<SyscallReturn>(got);
}

TEST_F(DirectoryReading, ADescriptorWithoutEntryIsReadUntested) {
  const std::string escaped = escape("dir", HOST_DIRECTORY);
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  methods[FST_GETDENTS64] = method(static_cast<FstGetdents64Operation>(&readThenForgetEntry));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_EventFileDescriptor, methods.data());
  const int directory = openInstalled(root + "/tmp", O_RDONLY | O_DIRECTORY, FDT_EVENT);
  std::map<std::string, Record> records;
  for (const Record& record : read(GETDENTS64, directory, 4096)) records[record.name] = record;
  // Confirms that the handler ran and the entry is really gone; otherwise the checks below would
  // be testing the ordinary walk.
  EXPECT_EQ(entryOf(directory), nullptr);
  const Record& shown = records[escaped.substr(5)];
  // Here the root is in front, so the expected inode is the link's own: with no path to test, the
  // record passes as the host gave it.
  EXPECT_EQ(shown.inode, lstatOf(root + escaped).st_ino);
  EXPECT_EQ(shown.type, DT_LNK);
}

// Another thread may refresh, or close and reuse, the entry's path while the records are
// converted: the walk works on the copy it took.
TEST_F(DirectoryReading, TheWalkKeepsThePathItTookWhenTheEntryChanges) {
  const std::string escaped = escape("dir", HOST_DIRECTORY);
  const int directory = openInstalled(root + "/tmp", O_RDONLY | O_DIRECTORY);
  // The hook's lambda captures nothing, so what it needs lives in statics. They are assigned
  // separately below because a static's initializer would run just once, even if the test is
  // repeated.
  static SubjectFileDescriptorTable* changed;
  static std::string replacement;
  changed = table();
  replacement = root + "/work";
  ScopedLink<decltype(SyscallLinks::directoryEntryTaken)> hook(
      SyscallLinks::directoryEntryTaken, [](ThreadContext* context, int fd) {
        acquireStaticLock(&changed->tableLock, context);
        SubjectFileDescriptor* entry = changed->entryOf(fd);
        // The old text is overwritten before it is freed. Freed memory often keeps its contents,
        // so a walk still reading the old pointer could otherwise find the right path by luck and
        // pass.
        std::memset(entry->path, 'x', std::strlen(entry->path));
        std::free(entry->path);
        entry->path = strdup(replacement.c_str());
        releaseStaticLock(&changed->tableLock, context);
      });
  std::map<std::string, Record> records;
  for (const Record& record : read(GETDENTS64, directory, 4096)) records[record.name] = record;
  EXPECT_EQ(records[escaped.substr(5)].inode, lstatOf(escaped).st_ino);
  // Shows that the hook really replaced the path, so the inode found above came from the copy
  // taken earlier.
  EXPECT_EQ(std::string(entryOf(directory)->path), root + "/work");
}

// --- errors -----------------------------------------------------------------------------

TEST_F(DirectoryReading, ErrorsWriteNothing) {
  makeManyFiles("work/some", 5);
  const int directory = openInstalled(root + "/work/some", O_RDONLY | O_DIRECTORY);
  // Duplicating and closing yields a number that was valid a moment ago and now has nothing open
  // behind it.
  const int closed = dup(directory);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(close(closed), 0);
  struct Case {
    const char* what;
    int descriptor;
    std::uint32_t buffer;
    std::uint32_t count;
    int error;
  };
  // Two cases look alike but differ in their error: a count of 16 is too small for a host record,
  // whose header alone takes 18 bytes, and gives EINVAL. A large count with 10 writable bytes
  // gives EFAULT, since there the memory falls short and not the request.
  const Case cases[] = {
      // The descriptor is judged before the buffer, as the kernel does.
      {"a closed number, before an unwritable buffer", closed, HOLE, 4096, EBADF},
      {"a buffer too small for a record", directory, OUT, 16, EINVAL},
      {"a closed number", closed, OUT, 4096, EBADF},
      {"a writable prefix too short for a record", directory, HOLE - 10, 4096, EFAULT},
  };
  for (Call call : {GETDENTS, GETDENTS64}) {
    for (const Case& c : cases) {
      bench.fill(OUT, 0x2000, 0xAA);
      EXPECT_TRUE(bench.call(call, {fd(c.descriptor), c.buffer, c.count}).failedWith(c.error)) << call << ": " << c.what;
      EXPECT_TRUE(untouched(OUT, 0x2000)) << call << ": " << c.what;
    }
  }
  EXPECT_TRUE(bench.call(OLD_READDIR, {fd(directory), HOLE, 1}).failedWith(EFAULT));
}

// A buffer running into a hole is read as far as it is writable.
TEST_F(DirectoryReading, AWritablePrefixHoldingTwoRecordsGivesThem) {
  makeManyFiles("work/some", 5);
  const int host = open((root + "/work/some").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(host, 0);
  keep(host);
  const std::vector<Record> expected = hostRecords(host);
  // At least three records must exist, or a result of two could simply mean the end of the
  // directory.
  ASSERT_GE(expected.size(), 3u);
  const std::uint32_t two = expected[0].length + expected[1].length;
  const int directory = openInstalled(root + "/work/some", O_RDONLY | O_DIRECTORY);
  // The buffer ends exactly at the hole: the first two records fill it to the last byte and a
  // third can't fit, though the count of 4096 asks for far more.
  bench.fill(HOLE - two, two, 0xAA);
  const syscallbench::Outcome outcome = bench.call(GETDENTS64, {fd(directory), HOLE - two, 4096});
  ASSERT_FALSE(outcome.error) << outcome.value;
  ASSERT_EQ(outcome.value, two);
  const std::vector<Record> records = parse(bench.loadBytes(HOLE - two, two), true);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, expected[0].name);
  EXPECT_EQ(records[1].name, expected[1].name);
}

// --- positions beyond 31 bits ------------------------------------------------------------

TEST_F(DirectoryReading, PositionsBeyondThirtyOneBitsAreCookiesASeekReturnsTo) {
  makeManyFiles("work/many", 300);
  const int host = open((root + "/work/many").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(host, 0);
  keep(host);
  // Whether positions exceed 31 bits depends on the file system under the test. It is measured on
  // the host first, so the test can demand a cookie table exactly when one is needed and hold
  // either way.
  bool widePositions = false;
  for (const Record& record : hostRecords(host))
    widePositions = widePositions || static_cast<std::uint64_t>(record.position) > 0x7FFFFFFF;

  const int directory = openInstalled(root + "/work/many", O_RDONLY | O_DIRECTORY);
  const std::vector<Record> first = readAll(GETDENTS64, directory, 4096);
  ASSERT_EQ(first.size(), 302u);
  for (const Record& record : first) EXPECT_LE(static_cast<std::uint64_t>(record.position), 0x7FFFFFFFu) << record.name;
  EXPECT_EQ(entryOf(directory)->directoryCookies != nullptr, widePositions);

  // _llseek to the position of record 100 continues with record 101.
  const std::uint32_t position = static_cast<std::uint32_t>(first[100].position);
  bench.fill(OUT + 0x1800, 8, 0xAA);
  // The arguments are the descriptor, the high and low halves of the offset, the address for the
  // 64-bit result, and the origin. The high half is 0 because every position handed out fits in 31
  // bits.
  ASSERT_FALSE(bench.call(LLSEEK, {fd(directory), 0, position, OUT + 0x1800, SEEK_SET}).error);
  EXPECT_EQ(bench.load32(OUT + 0x1800), position);
  EXPECT_EQ(bench.load32(OUT + 0x1804), 0u);
  std::vector<Record> next = read(GETDENTS64, directory, 4096);
  ASSERT_FALSE(next.empty());
  // A record's position names the place behind it, so seeking to that of record 100 makes 101 the
  // next one read.
  EXPECT_EQ(next[0].name, first[101].name);

  // lseek to the start, then the same positions again; lseek answers a cookie as well.
  EXPECT_EQ(bench.call(LSEEK, {fd(directory), 0, SEEK_SET}).value, 0);
  const std::vector<Record> second = readAll(GETDENTS64, directory, 4096);
  ASSERT_EQ(second.size(), first.size());
  // A second walk must hand out the same positions as the first; a cookie the subject saved
  // earlier then still means the same place.
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].name, first[i].name) << i;
    EXPECT_EQ(second[i].position, first[i].position) << i;
  }
  // The answer must be the cookie that was passed in, not the wide host position it stands for.
  EXPECT_EQ(bench.call(LSEEK, {fd(directory), static_cast<std::uint32_t>(first[200].position), SEEK_SET}).value,
            first[200].position);
  // Reads on with getdents from a position that getdents64 gave out: both calls share one set of
  // positions for the descriptor.
  next = read(GETDENTS, directory, 1000);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0].name, first[201].name);
}

TEST_F(DirectoryReading, SmallPositionsPassUnchangedWithoutCookies) {
  struct statfs shm;
  // The test needs a file system with small positions, and tmpfs serves for that; elsewhere it is
  // skipped, not failed.
  if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC_NUMBER) GTEST_SKIP() << "no tmpfs at /dev/shm";
  // A writable array, because mkdtemp replaces the X's in place with the name it chose.
  char pattern[] = "/dev/shm/vexa-directory-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directoryPath = pattern;
  hostObjects.push_back(directoryPath);
  for (int i = 0; i < 40; ++i) {
    const std::string path = directoryPath + "/file" + std::to_string(i);
    const int file = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    close(file);
    hostObjects.push_back(path);
  }
  const int host = open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(host, 0);
  keep(host);
  const std::vector<Record> expected = hostRecords(host);
  const int directory = openInstalled(directoryPath, O_RDONLY | O_DIRECTORY);
  const std::vector<Record> records = readAll(GETDENTS64, directory, 4096);
  ASSERT_EQ(records.size(), expected.size());
  // Small positions must equal the host's exactly, which shows that no cookie was put in their
  // place; the null table below confirms that none was created.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].position, expected[i].position) << i;
  EXPECT_EQ(entryOf(directory)->directoryCookies, nullptr);
}

}  // namespace

}  // namespace directoryReadingTest
