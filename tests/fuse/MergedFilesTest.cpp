// The merged account files: the merge rules, and the merged base on real files (a host
// copy in a temporary directory H, the world's copy at the same path below the world root).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryCallFixture.h"
#include "SwitchSetting.h"
#include "ViewTestSupport.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/TextFileBuffer.h"

namespace {

// Checks how a host account file and a world account file become one text. The merge functions run
// first on plain strings, one table row per rule. The fixture then puts both copies on disk and
// drives opens, reads, seeks, writes, truncation, dup and mmap through the passwd descriptor,
// comparing the results with an expected merge. Tests share the fixture's error flag, descriptor
// list and expected texts, so one that changes a file on disk must also update the matching string
// or put the file back.
enum Format { PASSWD, GROUP, SHADOW, GSHADOW };

// The merge works in place: the host buffer goes in with the host's lines and comes out holding
// the result, while the world buffer is only read. An empty input can leave a buffer's text
// pointer null, and std::string must not be built from null, hence the two guards.
std::string merged(Format format, const std::string& host, const std::string& world) {
  TextFileBuffer hostFile;
  TextFileBuffer worldFile;
  hostFile.insertText(host.data(), host.size());
  worldFile.insertText(world.data(), world.size());
  // Indexed by Format, so the entries must stay in the order of the enumerators; swapping two
  // would parse one format by another's rules.
  const MergeFunction merges[] = {&PasswdFileDescriptor::mergeBuffers, &GroupFileDescriptor::mergeBuffers,
                                  &ShadowFileDescriptor::mergeBuffers, &GroupShadowFileDescriptor::mergeBuffers};
  // The world's buffer comes first and the host's, which receives the result, second. Both have
  // the same type, so the compiler would not notice an exchange.
  merges[format](&worldFile, &hostFile);
  EXPECT_EQ(std::string(worldFile.text == nullptr ? "" : worldFile.text, worldFile.length), world);
  return std::string(hostFile.text == nullptr ? "" : hostFile.text, hostFile.length);
}

// The pairs are built to collide in one way each: the two root lines share name and id and differ
// only in the shell, which tells whose line survived; ann 1000 and ann 1001 share only the name;
// ann 1000 and bob 1000 share only the id.
const std::string ROOT_BASH = "root:x:0:0:root:/root:/bin/bash\n";
const std::string ROOT_SH = "root:x:0:0:root:/root:/bin/sh\n";
const std::string ANN_1000 = "ann:x:1000:1000::/home/ann:/bin/sh\n";
const std::string ANN_1001 = "ann:x:1001:1001::/home/ann:/bin/sh\n";
const std::string BOB_1000 = "bob:x:1000:1000::/home/bob:/bin/sh\n";
const std::string BOB_1001 = "bob:x:1001:1001::/home/bob:/bin/sh\n";
const std::string NIS = "+::::::\n";

// Surviving host lines come first, then the world's. With ROOT_BASH against bob, bob, ROOT_SH, the
// world's root matches the host's and goes, while both bobs stay, because lines are compared
// between the copies and not within one. An invalid line is carried along but claims neither name
// nor id: ann with an empty password stays, and the world's ann 1000 is added after it.
TEST(AccountMerge, TheMergeRulesOfTheFourFormats) {
  struct Case {
    const char* what;
    Format format;
    std::string host, world;
    // The value HAVE_SEPARATE_PASSWORDS takes for this row. The shadow and gshadow rows come in
    // pairs with equal inputs, where only this value decides whether HOST or WORLD wins.
    bool separate;
    std::string expected;
  } cases[] = {
      {"root in both keeps the host's line", PASSWD, ROOT_BASH, ROOT_SH, false, ROOT_BASH},
      {"a name with another id keeps the world's line", PASSWD, ANN_1000, ANN_1001, false, ANN_1001},
      {"an id the host uses keeps the host's account", PASSWD, ANN_1000, BOB_1000, false, ANN_1000},
      {"the host's NIS line goes, the world's stays last", PASSWD, ROOT_BASH + NIS, BOB_1001 + NIS, false,
       ROOT_BASH + BOB_1001 + NIS},
      {"an empty password is an invalid passwd line and stays", PASSWD, "ann::1000:1000::/home/ann:/bin/sh\n",
       ANN_1000, false, "ann::1000:1000::/home/ann:/bin/sh\n" + ANN_1000},
      {"an empty group password is valid", GROUP, "staff::50:\n", "staff:x:50:ann\n", false, "staff::50:\n"},
      {"a group name with another gid keeps the world's line", GROUP, "staff:x:50:\n", "staff:x:51:\n", false,
       "staff:x:51:\n"},
      {"a gid the host uses keeps the host's group", GROUP, "staff:x:50:\n", "crew:x:50:\n", false, "staff:x:50:\n"},
      {"shadow: the host's entry while passwords are shared", SHADOW, "ann:HOST:19000:0:99999:7:::\n",
       "ann:WORLD:19000:0:99999:7:::\n", false, "ann:HOST:19000:0:99999:7:::\n"},
      {"shadow: the world's entry while passwords are separate", SHADOW, "ann:HOST:19000:0:99999:7:::\n",
       "ann:WORLD:19000:0:99999:7:::\n", true, "ann:WORLD:19000:0:99999:7:::\n"},
      {"gshadow: the host's entry while passwords are shared", GSHADOW, "adm:HOST::ann\n", "adm:WORLD::\n", false,
       "adm:HOST::ann\n"},
      {"gshadow: the world's entry while passwords are separate", GSHADOW, "adm:HOST::ann\n", "adm:WORLD::\n", true,
       "adm:WORLD::\n"},
      {"an empty world copy gives the host's without NIS lines", PASSWD, ROOT_BASH + NIS + ANN_1000, "", false,
       ROOT_BASH + ANN_1000},
      {"an empty host copy gives the world's unchanged", PASSWD, "", ROOT_SH + NIS + "bob", false,
       ROOT_SH + NIS + "bob"},
      {"an NIS-only host copy gives the world's unchanged", GROUP, "+:::\n-bad\n", "staff:x:50:\n+:::\n", false,
       "staff:x:50:\n+:::\n"},
      {"duplicates inside one copy both stay", PASSWD, ROOT_BASH, BOB_1001 + BOB_1001 + ROOT_SH, false,
       ROOT_BASH + BOB_1001 + BOB_1001},
      {"a world last line without newline stays, last", PASSWD, ROOT_BASH, ROOT_SH + "bob:x:1001:1001::/home/bob:/bin/sh",
       false, ROOT_BASH + "bob:x:1001:1001::/home/bob:/bin/sh"},
      {"a host last line without newline keeps its own line", PASSWD, "root:x:0:0:root:/root:/bin/bash",
       ROOT_SH + BOB_1001, false, ROOT_BASH + BOB_1001},
  };
  for (const Case& c : cases) {
    // Constructed inside the loop, so each row runs under its own setting.
    SwitchSetting separate(&HAVE_SEPARATE_PASSWORDS, c.separate);
    EXPECT_EQ(merged(c.format, c.host, c.world), c.expected) << c.what;
  }
}

// A file that cannot be opened gives an empty string, the same answer as an empty file.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is flushed and closed when it goes out of scope, so a caller can read the file back
// as soon as this returns.
void writeWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using viewtest::recordReport;
using viewtest::reports;
using viewtest::UNCOVERED;

// The host copy H/passwd, the world's copy R/H/passwd; the target path is the latter.
class MergedBase : public memorycalls::MemoryCalls {
 protected:
  void SetUp() override {
    MemoryCalls::SetUp();
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vexa-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    hostDirectory = pattern;
    hostCopy = hostDirectory + "/passwd";
    // The leading slash is dropped here, and the directory has to exist below the root before the
    // world's copy can be written into it.
    makeDirectory(hostDirectory.substr(1));
    target = root + hostCopy;
    host = "root:x:0:0:root:/root:/bin/sh\nhostonly:x:500:500::/home/h:/bin/sh\n";
    // The world's root line is longer than the host's on purpose: it makes the world's file 96
    // bytes, so its size, like its text, differs from the merge's.
    world = "root:x:0:0:the administrator of this machine:/root:/bin/bash\nbob:x:1001:1001::/home/bob:/bin/sh\n";
    // Root is in both copies with id 0, so the host's line stands; hostonly exists only on the
    // host and bob only in the world. That gives 66 + 35 = 101 bytes.
    expected = host + BOB_1001;
    writeWhole(hostCopy, host);
    writeWhole(target, world);
    reports.clear();
  }
  void TearDown() override {
    for (int fd : opened) close(fd);
    // Compares with the current value of host, so a test that rewrites the host's copy must either
    // change that string too or restore the file before it ends.
    EXPECT_EQ(readWhole(hostCopy), host) << "the host's copy is never written";
    unlink(hostCopy.c_str());
    // unlink does not remove a directory, so this clears one that a test put in the file's place
    // and left behind. In the usual case the path is already gone and the failure is ignored; the
    // parent can only be removed once it is empty.
    rmdir(hostCopy.c_str());
    rmdir(hostDirectory.c_str());
    MemoryCalls::TearDown();
  }

  int openMerged(int flags) {
    const SyscallReturn fd = PasswdFileDescriptor::doOpen(bench.context, error, target.c_str(), flags, 0);
    EXPECT_EQ(flag, 0) << fd;
    if (flag == 0) opened.push_back(fd);
    return fd;
  }
  std::string readAt(int fd, std::size_t count, loff_t offset) {
    std::string bytes(count, '\0');
    const SyscallReturn got = PasswdFileDescriptor::doPread(bench.context, error, fd, bytes.data(), count, offset);
    EXPECT_EQ(flag, 0);
    // On failure the return value is an errno and not a byte count, so it must not be used as a
    // length.
    bytes.resize(flag == 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }
  std::int64_t seek(int fd, off_t offset, int whence) {
    return PasswdFileDescriptor::doLseek(bench.context, error, fd, offset, whence);
  }
  // Runs an operation, answering its errno when it failed (and clearing the flag).
  template <typename Call>
  std::pair<bool, SyscallReturn> outcome(Call call) {
    return viewtest::outcome(flag, call);
  }

  // Set by a failing call through error and not reset by the helpers here except outcome; an
  // expected failure therefore goes through outcome, or later checks for 0 would fail.
  int flag = 0;
  SyscallError error{&flag, nullptr};
  std::string hostDirectory, hostCopy, target, host, world, expected;
  // Descriptors that TearDown closes. A test that closes one itself has to take it out of the
  // list.
  std::vector<int> opened;
};

// With 101 bytes of content, seeking to 97 and reading into a 100-byte buffer yields 4 bytes and
// leaves the position at 101. Reads at or past the end return nothing and are no error. The last
// check shows that a read-only open leaves the world's file on disk unmerged.
TEST_F(MergedBase, ReadsSeeksAndSizesShowTheMergedContent) {
  const int fd = openMerged(O_RDONLY);
  EXPECT_EQ(table()->lookupType(fd), FDT_PASSWD);
  const std::int64_t size = static_cast<std::int64_t>(expected.size());
  EXPECT_EQ(seek(fd, 0, SEEK_END), size);
  struct stat status;
  ASSERT_EQ(PasswdFileDescriptor::doFstat(bench.context, error, fd, &status), 0);
  EXPECT_EQ(status.st_size, size);
  ASSERT_EQ(PasswdFileDescriptor::doStat(bench.context, error, target.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, size);
  ASSERT_EQ(PasswdFileDescriptor::doLstat(bench.context, error, target.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, size);
  EXPECT_EQ(readAt(fd, 1000, 0), expected);
  EXPECT_EQ(readAt(fd, 10, size), "");
  EXPECT_EQ(readAt(fd, 10, size + 5), "");
  // A read advances by the bytes copied.
  ASSERT_EQ(seek(fd, size - 4, SEEK_SET), size - 4);
  char buffer[100];
  EXPECT_EQ(PasswdFileDescriptor::doRead(bench.context, error, fd, buffer, sizeof buffer), 4);
  EXPECT_EQ(seek(fd, 0, SEEK_CUR), size);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(outcome([&] { return seek(fd, 0, 3); }), std::make_pair(true, SyscallReturn{EINVAL}));
  EXPECT_EQ(outcome([&] {
              return PasswdFileDescriptor::doWrite(bench.context, error, fd, "x", 1);
            }),
            std::make_pair(true, SyscallReturn{EBADF}));
  EXPECT_EQ(readWhole(target), world);
}

TEST_F(MergedBase, AHostCopyThatCannotBeReadShowsTheWorldsFile) {
  // Missing, then a directory (opened, but not read).
  for (bool directory : {false, true}) {
    unlink(hostCopy.c_str());
    if (directory) ASSERT_EQ(mkdir(hostCopy.c_str(), 0755), 0);
    const int fd = openMerged(O_RDONLY);
    EXPECT_EQ(readAt(fd, 1000, 0), world) << directory;
  }
  // The host string was not changed, so the file is put back for the comparison in TearDown.
  rmdir(hostCopy.c_str());
  writeWhole(hostCopy, host);
}

TEST_F(MergedBase, AWriteOnlyOpenWritesTheMergeThenTheChangeWithoutAStaleTail) {
  // The world's copy is longer than the merge, which drops its root line.
  host = ROOT_SH;
  // The shorter host text is needed for the case: the default merge of 101 bytes exceeds the
  // world's 96, while this one is 30 + 35 = 65. The seek to the end must then answer 65 and not
  // 96.
  writeWhole(hostCopy, host);
  expected = host + BOB_1001;
  ASSERT_GT(world.size(), expected.size());
  const int fd = openMerged(O_WRONLY);
  EXPECT_EQ(outcome([&] {
              char buffer[8];
              return PasswdFileDescriptor::doRead(bench.context, error, fd, buffer, sizeof buffer);
            }),
            std::make_pair(true, SyscallReturn{EBADF}));
  const std::string carl = "carl:x:1002:1002::/home/carl:/bin/sh\n";
  ASSERT_EQ(seek(fd, 0, SEEK_END), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(PasswdFileDescriptor::doWrite(bench.context, error, fd, carl.data(), carl.size()),
            static_cast<SyscallReturn>(carl.size()));
  EXPECT_EQ(readWhole(target), expected + carl);
  EXPECT_EQ(seek(fd, 0, SEEK_CUR), static_cast<std::int64_t>((expected + carl).size()));
}

TEST_F(MergedBase, WritesAndTruncationKeepTheCacheAndTheFileInStep) {
  const int fd = openMerged(O_RDWR);
  const std::size_t size = expected.size();
  // Ending beyond the end, then exactly at the end.
  EXPECT_EQ(PasswdFileDescriptor::doPwrite(bench.context, error, fd, "XYZW\n", 5, size - 2), 5);
  std::string now = expected.substr(0, size - 2) + "XYZW\n";
  EXPECT_EQ(readAt(fd, 1000, 0), now);
  EXPECT_EQ(PasswdFileDescriptor::doPwrite(bench.context, error, fd, "end\n", 4, now.size()), 4);
  now += "end\n";
  EXPECT_EQ(readAt(fd, 1000, 0), now);
  EXPECT_EQ(readWhole(target), now);
  // Smaller: file and cache; the position stays.
  EXPECT_EQ(PasswdFileDescriptor::doFtruncate(bench.context, error, fd, 10), 0);
  EXPECT_EQ(readAt(fd, 1000, 0), now.substr(0, 10));
  EXPECT_EQ(readWhole(target), now.substr(0, 10));
  EXPECT_EQ(seek(fd, 0, SEEK_END), 10);
  EXPECT_EQ(flag, 0);
}

TEST_F(MergedBase, DupSharesPositionAndContent) {
  const int fd = openMerged(O_RDONLY);
  const SyscallReturn copy = doNativeDup(bench.context, error, fd);
  ASSERT_EQ(flag, 0);
  opened.push_back(copy);
  ASSERT_EQ(seek(fd, 5, SEEK_SET), 5);
  EXPECT_EQ(seek(copy, 0, SEEK_CUR), 5);
  ASSERT_EQ(doNativeClose(bench.context, error, fd), 0);
  // fd is closed already and was pushed first. Left in the list, it would be closed again in
  // TearDown, when its number might belong to another file.
  opened.erase(opened.begin());
  EXPECT_EQ(readAt(copy, 1000, 0), expected);
}

TEST_F(MergedBase, AnInheritedOrReceivedDescriptorReadsTheMerge) {
  // Opened elsewhere (before an execve, or by the sender of a control message).
  const int fd = open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  opened.push_back(fd);
  ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(fd, FDT_PASSWD, target.c_str());
  table()->entryOf(fd)->pathIsFixed = 1;
  releaseStaticLock(&table()->tableLock, bench.context);
  runStartUpHook(bench.context, static_cast<unsigned int>(fd), FDT_PASSWD);
  EXPECT_EQ(readAt(fd, 1000, 0), expected);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7) << "the descriptor's own offset is kept";
}

TEST_F(MergedBase, AReadCopiesFromTheContentAsItIsWhenCopied) {
  // A block grown (and so moved) between the lookup and the copy is read where it now is.
  const int fd = openMerged(O_RDONLY);
  // Static so that the lambda, which captures nothing, can reach it.
  static std::string tail;
  tail = std::string(100000, 'z');
  ScopedLink<decltype(AbstractMergeFileDescriptor::afterContentLookup)> hook(
      AbstractMergeFileDescriptor::afterContentLookup, [](CachedData* cache) {
        // Appends 100000 bytes at the current end. The read below asks only for the original
        // length, so the added bytes must not show, and the first 101 must be intact.
        AbstractMergeFileDescriptor::addDataToCache(cache, tail.data(), tail.size(), static_cast<off_t>(cache->size));
      });
  EXPECT_EQ(readAt(fd, expected.size(), 0), expected);
}

TEST_F(MergedBase, AMappingShowsTheContentFromItsOffsetAndLeavesNoTemporaryName) {
  std::string lines;
  // At least 6000 bytes of lines put the merge past one page but below two, so a mapping of one
  // page at offset 1, which mmap2 counts in 4096-byte units, covers the whole rest. Ids from 2000
  // up avoid the host's 0 and 500.
  for (int user = 0; lines.size() < 6000; ++user) {
    lines += "user" + std::to_string(user) + ":x:" + std::to_string(2000 + user) + ":100::/home/u:/bin/sh\n";
  }
  world = lines;
  writeWhole(target, world);
  expected = host + lines;
  const int fd = openMerged(O_RDONLY);
  const memorycalls::Outcome out = call(i386call::MMAP2, {0, 0x1000, memorycalls::R, memorycalls::PRIVATE,
                                                         static_cast<std::uint32_t>(fd), 1});
  ASSERT_FALSE(out.error) << out.value;
  std::string seen(expected.size() - 4096, '\0');
  copyFromSubject(seen.data(), out.eax, static_cast<std::uint32_t>(seen.size()));
  EXPECT_EQ(seen, expected.substr(4096));
  DIR* directory = opendir("/tmp");
  ASSERT_NE(directory, nullptr);
  // Looks through all of /tmp, so a matching name left by another run fails the test as well.
  while (struct dirent* entry = readdir(directory)) {
    EXPECT_EQ(std::strstr(entry->d_name, "brannok-vexa-abstract-merge-"), nullptr) << entry->d_name;
  }
  closedir(directory);
}

TEST_F(MergedBase, CasesTheContentDoesNotCoverAreLoggedAndAnswered) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
  const int fd = openMerged(O_RDWR);
  const std::size_t size = expected.size();
  // Beyond the size: zeros fill the hole, in the file and the content alike.
  EXPECT_EQ(PasswdFileDescriptor::doPwrite(bench.context, error, fd, "z\n", 2, size + 3), 2);
  const std::string holed = expected + std::string(3, '\0') + "z\n";
  EXPECT_EQ(readAt(fd, 1000, 0), holed);
  EXPECT_EQ(readWhole(target), holed);
  EXPECT_EQ(PasswdFileDescriptor::doFtruncate(bench.context, error, fd, holed.size() + 4), 0);
  EXPECT_EQ(readAt(fd, 1000, 0), holed + std::string(4, '\0'));
  EXPECT_EQ(reports, std::vector<std::string>({UNCOVERED, UNCOVERED}));
  // A descriptor without content acts as a plain descriptor on the world's file.
  reports.clear();
  acquireStaticLock(&table()->tableLock, bench.context);
  // Freed and cleared under one hold of the table lock, so the entry is not seen pointing at freed
  // content.
  freeCachedData(table()->entryOf(fd)->contentCache);
  table()->entryOf(fd)->contentCache = nullptr;
  releaseStaticLock(&table()->tableLock, bench.context);
  // Without content the read goes by the descriptor's own offset, so that is set to the start
  // first.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  char buffer[2000] = {};
  EXPECT_EQ(PasswdFileDescriptor::doRead(bench.context, error, fd, buffer, sizeof buffer),
            static_cast<SyscallReturn>(holed.size() + 4));
  EXPECT_EQ(PasswdFileDescriptor::doPwrite(bench.context, error, fd, "R", 1, 0), 1);
  EXPECT_EQ(seek(fd, 0, SEEK_END), static_cast<std::int64_t>(holed.size() + 4));
  EXPECT_EQ(readWhole(target)[0], 'R');
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(reports, std::vector<std::string>({UNCOVERED, UNCOVERED}));
}

}  // namespace
