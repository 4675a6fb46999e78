// The inotify calls through the call table: host instances, watches on jailed paths, and
// event records read in the subject's byte order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using syscallbench::Outcome;

// The subject passes i386 flag values, so they are written out here and do not depend on the
// host's headers.
constexpr std::uint32_t IN_NONBLOCK_FLAG = 0x800, IN_CLOEXEC_FLAG = 0x80000;
constexpr std::uint32_t CREATE = 0x100, ATTRIB = 0x4, DONT_FOLLOW = 0x02000000;

// Calls go in through bench.call with i386 numbers and 32-bit arguments, and results come back in
// eax or in subject memory at OUT. Changes to files are made directly on the host under root, so a
// test compares what the host did with what the subject reads.
class InotifyCalls : public SubjectPathCalls {
 protected:
  int instance() {
    // Non-blocking, so that reading an instance with no events fails at once instead of hanging
    // the test.
    const Outcome out = bench.call(i386call::INOTIFY_INIT1, {IN_NONBLOCK_FLAG});
    EXPECT_FALSE(out.error) << out.value;
    openedDescriptors.push_back(static_cast<int>(out.eax));
    return static_cast<int>(out.eax);
  }
  Outcome watch(int fd, const std::string& path, std::uint32_t mask) {
    return bench.call(i386call::INOTIFY_ADD_WATCH, {static_cast<std::uint32_t>(fd), pathA(path), mask});
  }
  // The records a subject read gets: (wd, mask, length, name) with the words little-endian.
  struct Event {
    // A record starts with four words: wd, mask, cookie and length. The cookie, at offset 8, is
    // not kept.
    std::uint32_t wd, mask, length;
    std::string name;
    bool operator==(const Event& other) const {
      return wd == other.wd && mask == other.mask && length == other.length && name == other.name;
    }
  };
  std::vector<Event> events(int fd) {
    const Outcome out = bench.call(i386call::READ, {static_cast<std::uint32_t>(fd), OUT, 0x1000});
    std::vector<Event> list;
    // A failed read, as when no event is waiting, gives an empty list.
    if (out.error) return list;
    const std::vector<std::uint8_t> bytes = bench.loadBytes(OUT, out.eax);
    // Putting the word together byte by byte gives the same value on a host of either byte order.
    // The top byte is widened to unsigned first, so that shifting it by 24 cannot reach a sign
    // bit.
    auto word = [&](std::size_t at) {
      return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    // Each step skips the 16-byte header and the name with its padding. If "in-world" is padded to
    // 16 bytes, the next record starts at 16 + 16 = 32.
    for (std::size_t at = 0; at + 16 <= bytes.size();) {
      Event event{word(at), word(at + 4), word(at + 12), ""};
      const char* name = reinterpret_cast<const char*>(bytes.data() + at + 16);
      // The length counts padding zeros, so the name is cut at the first zero. A name reaching
      // past the bytes read is left empty.
      if (at + 16 + event.length <= bytes.size()) event.name = std::string(name, strnlen(name, event.length));
      list.push_back(event);
      at += 16 + event.length;
    }
    return list;
  }
};

TEST_F(InotifyCalls, AnInstanceHasTheHostsFlagsAndAFreshEntry) {
  // The slot of the number the instance gets holds a stale entry of another type.
  const int stale = open((root + "/work").c_str(), O_RDONLY);
  ASSERT_GE(stale, 0);
  table()->installEntry(stale, FDT_PASSWD, "/stale");
  table()->entryOf(stale)->position = 77;
  // Closing the number without releasing its entry leaves the stale slot, and makes the number the
  // lowest free one for the instance to take.
  close(stale);
  const Outcome out = bench.call(i386call::INOTIFY_INIT1, {IN_CLOEXEC_FLAG | IN_NONBLOCK_FLAG});
  ASSERT_FALSE(out.error) << out.value;
  const int fd = static_cast<int>(out.eax);
  openedDescriptors.push_back(fd);
  EXPECT_EQ(fd, stale);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  const SubjectFileDescriptor* entry = table()->entryOf(fd);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, FDT_INOTIFY);
  // The stale entry had position 77 and type FDT_PASSWD; neither may show through in the new one.
  EXPECT_EQ(entry->position, 0);
  EXPECT_STREQ(entry->path, "anon_inode:inotify");
  const Outcome plain = bench.call(i386call::INOTIFY_INIT, {});
  ASSERT_FALSE(plain.error);
  openedDescriptors.push_back(static_cast<int>(plain.eax));
  EXPECT_EQ(fcntl(static_cast<int>(plain.eax), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(InotifyCalls, AWatchSeesTheWorldsDirectoryWithNamedAndUnnamedEvents) {
  // The same path on the host and in the world: only the world's changes are reported.
  const std::string shared = escape("watched", HOST_DIRECTORY, "-");
  // shared starts with a slash, and the fixture's makers take paths relative to root, hence
  // substr(1).
  makeDirectory(shared.substr(1));
  makeFile(shared.substr(1) + "/file");
  const int fd = instance();
  const Outcome directory = watch(fd, shared, CREATE);
  ASSERT_FALSE(directory.error) << directory.value;
  const Outcome file = watch(fd, shared + "/file", ATTRIB);
  ASSERT_FALSE(file.error) << file.value;
  // The host's change comes first, so if the watch were on the host's directory the list would
  // open with "on-host" and fail the checks below.
  close(open((shared + "/on-host").c_str(), O_CREAT | O_WRONLY, 0644));
  hostObjects.push_back(shared + "/on-host");
  close(open((root + shared + "/in-world").c_str(), O_CREAT | O_WRONLY, 0644));
  ASSERT_EQ(chmod((root + shared + "/file").c_str(), 0600), 0);
  const std::vector<Event> seen = events(fd);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].wd, directory.eax);
  EXPECT_EQ(seen[0].mask, CREATE);
  // Eight letters and the terminating zero make at least 9; the host may pad further.
  EXPECT_GE(seen[0].length, 9u);
  EXPECT_EQ(seen[0].name, "in-world");
  // The event concerns the watched file itself, so it carries no name and its length is 0.
  EXPECT_EQ(seen[1], (Event{file.eax, ATTRIB, 0, ""}));
}

TEST_F(InotifyCalls, DontFollowWatchesTheLinkItself) {
  makeDirectory("target");
  makeLink("/target", "work/link");
  const int fd = instance();
  const Outcome target = watch(fd, "/target", CREATE);
  const Outcome followed = watch(fd, "/work/link", CREATE);
  const Outcome itself = watch(fd, "/work/link", CREATE | DONT_FOLLOW);
  ASSERT_FALSE(target.error || followed.error || itself.error);
  // Within one instance the host gives the same watch number for the same inode. An equal number
  // thus proves the link was followed to the world's /target, and a different one that the link
  // itself is watched.
  EXPECT_EQ(followed.eax, target.eax);
  EXPECT_NE(itself.eax, target.eax);
}

TEST_F(InotifyCalls, BadPathsAndWatchesFail) {
  const int fd = instance();
  // 4097 letters without a zero are one more than the 4096 bytes Linux allows a path, terminator
  // included.
  const std::string unterminated(4097, 'a');
  std::vector<std::uint8_t> bytes(unterminated.begin(), unterminated.end());
  bench.storeBytes(PATH_A, bytes);
  struct Case {
    const char* what;
    Outcome got;
    int expected;
  } cases[] = {
      {"unmapped path", bench.call(i386call::INOTIFY_ADD_WATCH, {static_cast<std::uint32_t>(fd), HOLE, CREATE}),
       EFAULT},
      {"no terminating zero", bench.call(i386call::INOTIFY_ADD_WATCH, {static_cast<std::uint32_t>(fd), PATH_A, CREATE}),
       ENAMETOOLONG},
      {"empty path", watch(fd, "", CREATE), ENOENT},
      {"unknown watch", bench.call(i386call::INOTIFY_RM_WATCH, {static_cast<std::uint32_t>(fd), 12345}), EINVAL},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got.failedWith(c.expected)) << c.what << ": " << c.got.value;
  // The failed calls must leave the instance usable: a real watch can still be added and then
  // removed by its number.
  const Outcome made = watch(fd, "/work", CREATE);
  ASSERT_FALSE(made.error);
  EXPECT_FALSE(bench.call(i386call::INOTIFY_RM_WATCH, {static_cast<std::uint32_t>(fd), made.eax}).error);
}

}  // namespace
