// utmp and wtmp: the host's records (a file H/utmp here, reached through the target path
// R/H/utmp) shown in the subject's layout.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "ViewTestSupport.h"
#include "WorldFixture.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "utilities/common/ScopedLink.h"

namespace {

using Utmp = UtmpFileDescriptor;
using Bytes = std::vector<std::uint8_t>;
// Both layouts use the same record size, so a position in the subject's view is also an offset in
// the host's file.
constexpr std::size_t RECORD = 384;

// One login record, written in either byte order.
struct Login {
  std::int16_t type;
  std::int32_t pid;
  const char* line;
  const char* user;
  std::int16_t termination, exit;
  std::int32_t session, seconds, microseconds;

  // Builds one record. With dirty set, the bytes that no field covers, 2 to 3 and 364 to 383, keep
  // 0xAA. Reads are compared with a record built without it, so the conversion has to clear them.
  Bytes bytes(bool big, bool dirty) const {
    Bytes record(RECORD, dirty ? 0xAA : 0);
    auto put = [&](std::size_t at, std::uint32_t value, int width) {
      for (int i = 0; i < width; ++i) {
        // Gives the shift for byte i of the value. For the pid 4242, 0x1092, big order stores 00
        // 00 10 92 and little order 92 10 00 00.
        const int shift = big ? 8 * (width - 1 - i) : 8 * i;
        record[at + i] = static_cast<std::uint8_t>(value >> shift);
      }
    };
    put(0, static_cast<std::uint16_t>(type), 2);
    put(4, static_cast<std::uint32_t>(pid), 4);
    // Clears the text fields, bytes 8 to 331, even in a dirty record, so the strings copied next
    // are followed by zeros.
    std::memset(&record[8], 0, 324);
    std::memcpy(&record[8], line, std::strlen(line));
    std::memcpy(&record[40], "ts/0", 4);
    std::memcpy(&record[44], user, std::strlen(user));
    std::memcpy(&record[76], "example.org", 11);
    put(332, static_cast<std::uint16_t>(termination), 2);
    put(334, static_cast<std::uint16_t>(exit), 2);
    put(336, static_cast<std::uint32_t>(session), 4);
    put(340, static_cast<std::uint32_t>(seconds), 4);
    put(344, static_cast<std::uint32_t>(microseconds), 4);
    // Copied alike for both orders: the address is a run of bytes, which the conversion must leave
    // unswapped.
    const std::uint8_t address[16] = {192, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(&record[348], address, 16);
    return record;
  }
};

// The second login's pid and session are made of four different bytes, so a swap that moves just
// some of them is noticed.
const Login LOGINS[] = {{7, 4242, "pts/0", "root", 0, 0, 77, 1700000000, 123456},
                        {8, 0x01020304, "pts/1", "ann", 2, 3, 0x0A0B0C0D, 1700000100, 654321}};

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// Moves fd's host offset to the farthest the file system allows, where it cannot move on.
void seekToTheFarthestOffset(int fd) {
  off_t reached = 0;
  // Tries steps from the largest power of two downwards and keeps those that lseek accepts, which
  // adds up to the highest offset allowed. A limit of 1000 would be reached as 512 + 256 + 128 +
  // 64 + 32 + 8.
  for (off_t step = std::numeric_limits<off_t>::max() / 2 + 1; step > 0; step /= 2) {
    if (lseek(fd, reached + step, SEEK_SET) >= 0) reached += step;
  }
  lseek(fd, reached, SEEK_SET);
}

// call with the host's file size limit at limit bytes, SIGXFSZ ignored meanwhile.
template <typename Call>
SyscallReturn withFileSizeLimit(rlim_t limit, Call call) {
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // Just the soft limit is cut; the hard one stays, so the old value can be put back without
  // privilege.
  struct rlimit cut = saved;
  cut.rlim_cur = limit;
  // The default action of SIGXFSZ would end the process when a write meets the limit. Ignored, it
  // leaves the write to come back short or fail.
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &cut);
  const SyscallReturn result = call();
  // The limit goes back before the handler does, so the signal has no cause to arrive once it is
  // no longer ignored.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);
  return result;
}

using viewtest::recordReport;
using viewtest::reports;
using viewtest::UNCOVERED;

// Gives each test its own host directory, whose utmp file holds both logins in big-endian order,
// and the target path that leads to it under the world's root.
class UtmpRecords : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    getSubjectFileDescriptorTable(bench.context)->resize(256);
    char pattern[] = "/tmp/vexa-utmp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    hostDirectory = pattern;
    hostFile = hostDirectory + "/utmp";
    target = root + hostFile;
    // The same directory is made inside the world; substr drops the leading slash to give a
    // relative path.
    makeDirectory(hostDirectory.substr(1));
    // Dirty padding and reserved bytes on the host's side.
    store(concat(LOGINS[0].bytes(true, true), LOGINS[1].bytes(true, true)));
    reports.clear();
  }
  void TearDown() override {
    for (int fd : opened) close(fd);
    // rmdir takes an empty directory only, so the files in it go first.
    unlink(hostFile.c_str());
    unlink((hostDirectory + "/link").c_str());
    rmdir(hostDirectory.c_str());
    WorldFixture::TearDown();
  }
  void store(const Bytes& bytes) {
    std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes stored() {
    std::ifstream in(hostFile, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The descriptor is noted in opened, and TearDown closes it even when a check fails.
  int openRecords(int flags) {
    const SyscallReturn fd = Utmp::doOpen(bench.context, error, target.c_str(), flags, 0);
    EXPECT_EQ(flag, 0) << fd;
    opened.push_back(fd);
    return fd;
  }
  // Reads from the current position and moves it. The result is cut to the count returned, so a
  // short read shows in its size, and a failed one comes back empty.
  Bytes readRecords(int fd, std::size_t count) {
    Bytes buffer(count, 0xEE);
    const SyscallReturn got = Utmp::doRead(bench.context, error, fd, buffer.data(), count);
    EXPECT_EQ(flag, 0);
    buffer.resize(flag == 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
  }
  std::int64_t position(int fd) { return getSubjectFileDescriptorTable(bench.context)->entryOf(fd)->position; }
  template <typename Call>
  std::pair<bool, SyscallReturn> outcome(Call call) {
    return viewtest::outcome(flag, call);
  }

  syscallbench::Bench bench;
  int flag = 0;
  // Holds the address of flag, which is how the tests see that a call failed.
  SyscallError error{&flag, nullptr};
  std::string hostDirectory, hostFile, target;
  std::vector<int> opened;
};

TEST_F(UtmpRecords, ReadsConvertWholeRecordsFromThePosition) {
  const Bytes first = LOGINS[0].bytes(false, false);
  const Bytes second = LOGINS[1].bytes(false, false);
  const int fd = openRecords(O_RDONLY);
  EXPECT_EQ(getSubjectFileDescriptorTable(bench.context)->lookupType(fd), FDT_UTMP);
  EXPECT_EQ(readRecords(fd, RECORD), first);
  EXPECT_EQ(position(fd), 384);
  // The host's own offset has to move along with the position kept in the table.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 384);
  // Record 1 at offset 384: the position stays.
  ASSERT_EQ(Utmp::doLseek(bench.context, error, fd, 0, SEEK_SET), 0);
  Bytes buffer(RECORD);
  EXPECT_EQ(Utmp::doPread(bench.context, error, fd, buffer.data(), RECORD, RECORD), 384);
  EXPECT_EQ(buffer, second);
  EXPECT_EQ(position(fd), 0);
  // 100 bytes, then 384 across the boundary.
  EXPECT_EQ(readRecords(fd, 100), Bytes(first.begin(), first.begin() + 100));
  // The position is 100, so 384 bytes take the 284 left of the first record and 100 of the second.
  Bytes across(first.begin() + 100, first.end());
  across.insert(across.end(), second.begin(), second.begin() + 100);
  EXPECT_EQ(readRecords(fd, RECORD), across);
  // At the end, on a record boundary.
  ASSERT_EQ(Utmp::doLseek(bench.context, error, fd, 768, SEEK_SET), 768);
  EXPECT_EQ(readRecords(fd, RECORD), Bytes());
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(reports.empty());
}

TEST_F(UtmpRecords, WritesStoreWholeRecordsInTheHostsOrder) {
  const int fd = openRecords(O_RDWR | O_TRUNC);
  Bytes written = concat(LOGINS[1].bytes(false, false), LOGINS[0].bytes(false, false));
  // 800 bytes are two records and 32 bytes more. The write takes the 768 that form whole records,
  // and no 0x55 may reach the file.
  written.resize(800, 0x55);
  EXPECT_EQ(Utmp::doWrite(bench.context, error, fd, written.data(), written.size()), 768);
  EXPECT_EQ(position(fd), 768);
  EXPECT_EQ(stored(), concat(LOGINS[1].bytes(true, false), LOGINS[0].bytes(true, false)));
  // Puts the second login over the record at offset 384, so the file then holds it twice. A pwrite
  // leaves the position at 768.
  EXPECT_EQ(Utmp::doPwrite(bench.context, error, fd, written.data(), RECORD, RECORD), 384);
  EXPECT_EQ(position(fd), 768);
  EXPECT_EQ(stored(), concat(LOGINS[1].bytes(true, false), LOGINS[1].bytes(true, false)));
  EXPECT_EQ(flag, 0);
}

TEST_F(UtmpRecords, CasesTheRecordsDoNotCoverAreLoggedAndAnswered) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
  Bytes host = concat(LOGINS[0].bytes(true, false), LOGINS[1].bytes(true, false));
  // Two records and 100 bytes more, 868 in all, so the file ends inside a third record.
  host.resize(host.size() + 100, 1);
  store(host);
  const int fd = openRecords(O_RDWR);
  Bytes record(RECORD);
  // The calls run while the array is being filled, from top to bottom, on one file and one
  // descriptor; a case moved or added changes what the later ones find.
  struct Case {
    const char* what;
    std::pair<bool, SyscallReturn> got, expected;
    std::size_t logged;
  } cases[] = {
      {"a file ending in part of a record shows its whole records",
       outcome([&] {
         // Asks for more than the file holds: 768 bytes come back, and the 100 left over are
         // reported.
         Bytes all(2000);
         return Utmp::doPread(bench.context, error, fd, all.data(), all.size(), 0);
       }),
       {false, 768}, 1},
      {"a read beyond the last record", outcome([&] {
         return Utmp::doPread(bench.context, error, fd, record.data(), RECORD, 5000);
       }),
       {false, 0}, 0},
      {"a write of part of a record", outcome([&] {
         return Utmp::doWrite(bench.context, error, fd, record.data(), 100);
       }),
       {true, EINVAL}, 1},
      {"a write inside a record", outcome([&] {
         return Utmp::doPwrite(bench.context, error, fd, record.data(), RECORD, 10);
       }),
       {true, EINVAL}, 1},
      {"a host write cut inside a record counts its whole records", outcome([&] {
         Bytes records(2 * RECORD);
         // The limit is 1252 bytes and the write starts at 768, so the host stores 484 of the 768
         // bytes. That is one whole record and 100 bytes, and the answer counts the record alone.
         return withFileSizeLimit(3 * RECORD + 100, [&] {
           return Utmp::doPwrite(bench.context, error, fd, records.data(), records.size(), 2 * RECORD);
         });
       }),
       {false, 384}, 1},
      {"a read whose host offset cannot follow keeps the bytes read", outcome([&] {
         // The bytes come from the table's position, still 0, and not from the host offset moved
         // here. Advancing the host offset fails and is reported, but the record read is kept.
         seekToTheFarthestOffset(fd);
         return Utmp::doRead(bench.context, error, fd, record.data(), RECORD);
       }),
       {false, 384}, 1},
  };
  std::size_t logged = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what;
    logged += c.logged;
  }
  // The reports are compared as one total of five: one from each case except the read beyond the
  // last record.
  EXPECT_EQ(reports, std::vector<std::string>(logged, UNCOVERED));
  // The last case filled this buffer, and its read is also what moved the position to 384.
  EXPECT_EQ(record, LOGINS[0].bytes(false, false));
  EXPECT_EQ(position(fd), 384);
  // The cut write stored 484 bytes from the third record on; nothing else changed.
  Bytes expected(host.begin(), host.begin() + 2 * RECORD);
  // The records written were blank, so zeros follow the two logins, and the 100 bytes of 1 that
  // ended the file are gone.
  expected.resize(3 * RECORD + 100, 0);
  EXPECT_EQ(stored(), expected);
}

TEST_F(UtmpRecords, IdentityChangesAreRefusedOrAnsweredWithoutAChange) {
  makeFile(hostFile.substr(1));  // the world has the path too
  // Another user reaches both paths.
  for (const std::string& directory : {root, hostDirectory, root + "/tmp", root + hostDirectory}) {
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0) << directory;
  }
  const std::string missing = root + hostDirectory + "/none";
  const std::string other = root + hostDirectory + "/other";
  // Every answer as one text, for root and for another user.
  auto answers = [&] {
    std::string text;
    auto add = [&](std::pair<bool, SyscallReturn> got) {
      // An E marks a failed call and is followed by its errno, so "E17" is EEXIST and a plain "0"
      // is success.
      text += (got.first ? "E" : "") + std::to_string(got.second) + " ";
    };
    const int fd = open(hostFile.c_str(), O_RDONLY);
    // An owner of -1 asks to leave the owner as it is, so this call succeeds for the other user
    // too, unlike the next one.
    add(outcome([&] { return Utmp::doChown(bench.context, error, target.c_str(), static_cast<uid_t>(-1), 5); }));
    add(outcome([&] { return Utmp::doChown(bench.context, error, target.c_str(), 0, 0); }));
    add(outcome([&] { return Utmp::doFchown(bench.context, error, fd, 0, 0); }));
    add(outcome([&] { return Utmp::doChmod(bench.context, error, target.c_str(), 0600); }));
    add(outcome([&] { return Utmp::doFchmod(bench.context, error, fd, 0600); }));
    add(outcome([&] { return Utmp::doUnlink(bench.context, error, target.c_str()); }));
    add(outcome([&] { return Utmp::doMkdir(bench.context, error, target.c_str(), 0755); }));
    add(outcome([&] { return Utmp::doMkdir(bench.context, error, missing.c_str(), 0755); }));
    add(outcome([&] { return Utmp::doRmdir(bench.context, error, target.c_str()); }));
    add(outcome([&] { return Utmp::doRmdir(bench.context, error, missing.c_str()); }));
    add(outcome([&] { return Utmp::doChdir(bench.context, error, target.c_str()); }));
    add(outcome([&] { return Utmp::doRename(bench.context, error, target.c_str(), other.c_str()); }));
    add(outcome([&] { return Utmp::doRename(bench.context, error, other.c_str(), target.c_str()); }));
    add(outcome([&] { return Utmp::doSymlink(bench.context, error, "elsewhere", target.c_str()); }));
    add(outcome([&] { return Utmp::doSymlink(bench.context, error, "elsewhere", missing.c_str()); }));
    close(fd);
    return text;
  };
  struct stat before;
  ASSERT_EQ(stat(hostFile.c_str(), &before), 0);
  ASSERT_EQ(before.st_uid, 0u);
  // The numbers are EPERM 1, ENOENT 2, EACCES 13, EEXIST 17 and ENOTDIR 20. Root is told that the
  // owner and mode calls worked, yet the file must stay as it was; the calls that would remove,
  // replace or create a path are refused even for root.
  EXPECT_EQ(answers(), "0 0 0 0 0 E1 E17 E1 E20 E2 E20 E13 E13 E17 E1 ");
  // The user changes in a child process, so this one stays root for the checks and the cleanup
  // that follow.
  const std::string seen =
      viewtest::textOfChild([&] { return seteuid(65534) == 0 ? answers() : std::string("no seteuid"); });
  // Differs from root's answers in the second to fifth calls, where a real change of owner or mode
  // is refused with EPERM.
  EXPECT_EQ(seen, "0 E1 E1 E1 E1 E1 E17 E1 E20 E2 E20 E13 E13 E17 E1 ");
  struct stat after;
  ASSERT_EQ(stat(hostFile.c_str(), &after), 0);
  // Both runs asked for mode 0600, and root's was answered with success, so an unchanged mode
  // shows that the answer had no effect on the file.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

}  // namespace
