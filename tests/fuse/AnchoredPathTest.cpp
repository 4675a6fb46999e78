// Anchored paths: a target path walked from descriptors, so that the host call that follows
// never resolves a name of the world again; and the path calls' road through them, which
// resolves anew when a directory became a link meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WorldFixture.h"
#include "fuse/common/AnchoredPath.h"
#include "fuse/syscalls-Slinux/CallPath.h"

namespace {

class Anchoring : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    char pattern[] = "/tmp/vexa-outside-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    outside = pattern;
    writeFile(outside + "/secret");
    makeDirectory("dir/sub");
    writeFile(root + "/dir/file");
    makeLink("dir", "link-dir");
    makeLink("/", "dir/out-absolute");
    makeLink("../../..", "dir/out-relative");
    makeLink("out-relative", "dir/chain");
    makeLink("/proc", "proc");
    // An escape symlink: its text is its own path below the root, the host's directory.
    makeDirectory(outside.substr(1, outside.rfind('/') - 1));
    makeLink(outside, outside.substr(1));
  }
  void TearDown() override {
    std::remove((outside + "/secret").c_str());
    rmdir(outside.c_str());
    WorldFixture::TearDown();
  }

  static void writeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(path.c_str(), file);
    std::fclose(file);
  }
  static ino_t inodeOf(const std::string& path, bool follow = true) {
    struct stat status;
    const int got = follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
    return got == 0 ? status.st_ino : 0;
  }

  std::string outside;
};

TEST_F(Anchoring, TheHostPathNamesWhatTheWalkHoldsAndLinksLeadOnlyWhereTheJailLetsThem) {
  struct Case {
    const char* what;
    std::string target;
    AnchorLast last;
    int answer;
    std::string names;  // the object the host path names ("" none); "R" is the root
    bool namedForm;     // "/proc/self/fd/N/name" rather than "/proc/self/fd/N"
  };
  const std::string R = root;
  const Case cases[] = {
      {"a file followed", R + "/dir/file", ANCHOR_LAST_FOLLOWED, 0, "R/dir/file", false},
      {"a file named", R + "/dir/file", ANCHOR_LAST_NAMED, 0, "R/dir/file", true},
      {"slash runs and a trailing slash", R + "//dir//sub//", ANCHOR_LAST_FOLLOWED, 0, "R/dir/sub", false},
      {"a directory named with a trailing slash", R + "/dir/sub/", ANCHOR_LAST_NAMED, 0, "R/dir/sub", true},
      {"a missing entry followed", R + "/dir/missing", ANCHOR_LAST_FOLLOWED, ENOENT, "", false},
      {"a missing entry created", R + "/dir/missing", ANCHOR_LAST_CREATED, 0, "", true},
      {"a file as a directory", R + "/dir/file/x", ANCHOR_LAST_FOLLOWED, ENOTDIR, "", false},
      {"a name too long", R + "/dir/" + std::string(256, 'n'), ANCHOR_LAST_NAMED, ENAMETOOLONG, "", false},
      // Links the jail's resolution follows itself: met here, the tree changed.
      {"an in-world link", R + "/link-dir/file", ANCHOR_LAST_FOLLOWED, ANCHOR_PATH_CHANGED, "", false},
      {"an absolute link leading out", R + "/dir/out-absolute/etc", ANCHOR_LAST_NAMED, ANCHOR_PATH_CHANGED, "", false},
      {"a relative link leading out", R + "/dir/out-relative/x", ANCHOR_LAST_NAMED, ANCHOR_PATH_CHANGED, "", false},
      {"a chain leading out", R + "/dir/chain/x", ANCHOR_LAST_NAMED, ANCHOR_PATH_CHANGED, "", false},
      {"a link at the end followed", R + "/dir/chain", ANCHOR_LAST_FOLLOWED, ANCHOR_PATH_CHANGED, "", false},
      {"a link named with a trailing slash", R + "/link-dir/", ANCHOR_LAST_NAMED, ANCHOR_PATH_CHANGED, "", false},
      {"a link named", R + "/dir/chain", ANCHOR_LAST_NAMED, 0, "", true},
      // The links the host follows: escape symlinks and the world's /proc.
      {"through an escape symlink", R + outside + "/secret", ANCHOR_LAST_FOLLOWED, 0, outside + "/secret", false},
      {"the world's /proc", R + "/proc/self/status", ANCHOR_LAST_FOLLOWED, 0, "", false},
      {"the host's root", "/", ANCHOR_LAST_FOLLOWED, 0, "/proc/self/root", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnchoredPath anchored;
    ASSERT_EQ(anchored.anchor(c.target.c_str(), c.last), c.answer);
    if (c.answer != 0) continue;
    const std::string host = anchored.hostPath();
    EXPECT_EQ(host.compare(0, 14, "/proc/self/fd/"), 0) << host;
    const std::string withoutSlash = host.back() == '/' ? host.substr(0, host.size() - 1) : host;
    EXPECT_EQ(withoutSlash.find('/', 14) != std::string::npos, c.namedForm) << host;
    EXPECT_LT(host.size(), 300u);
    if (!c.names.empty()) {
      EXPECT_EQ(inodeOf(host, !c.namedForm), inodeOf(expand(c.names), !c.namedForm)) << host;
    }
    EXPECT_EQ(anchored.lastMissing(), c.last == ANCHOR_LAST_CREATED);
  }
}

// What the walk holds stays what it was when a directory is renamed away and a link that
// leads out takes its place: the host call still reaches the file the walk found.
TEST_F(Anchoring, AHeldDirectoryOutlivesItsName) {
  AnchoredPath anchored;
  ASSERT_EQ(anchored.anchor((root + "/dir/sub/").c_str(), ANCHOR_LAST_FOLLOWED), 0);
  writeFile(root + "/dir/sub/inner");
  ASSERT_EQ(rename((root + "/dir").c_str(), (root + "/moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/dir").c_str()), 0);
  writeFile(outside + "/sub");
  const std::string inner = std::string(anchored.hostPath()) + "inner";
  EXPECT_EQ(inodeOf(inner), inodeOf(root + "/moved/sub/inner"));
  std::remove((outside + "/sub").c_str());
}

// What is held stays out of the subject's way: the lowest free number is still free for
// the open the host call makes.
TEST_F(Anchoring, ReleasingClosesWhatWasHeld) {
  const int lowest = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  AnchoredPath anchored;
  ASSERT_EQ(anchored.anchor((root + "/dir/file").c_str(), ANCHOR_LAST_NAMED), 0);
  const int fd = std::atoi(anchored.hostPath() + 14);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  EXPECT_GT(fd, lowest);
  const int opened = ::open(anchored.hostPath(), O_RDONLY);
  EXPECT_EQ(opened, lowest);
  close(opened);
  anchored.release();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  // Nothing jailed: the target is handed on as it is.
  setRoots("", "");
  ASSERT_EQ(anchored.anchor("/dir/../x", ANCHOR_LAST_NAMED), 0);
  EXPECT_STREQ(anchored.hostPath(), "/dir/../x");
  setRoots(root.c_str(), root.c_str());
}

// The path calls' road: a directory replaced by a link leading out between the resolution
// and the host call is resolved anew, the link then followed inside the world.
TEST_F(Anchoring, ACallPathResolvesAnewWhenADirectoryBecameALink) {
  makeDirectory("a/b");
  makeDirectory("b");
  writeFile(root + "/a/b/file");
  writeFile(root + "/b/file");
  pathcall::CallPath path;
  std::strcpy(path.subject, "/a/b/file");
  ASSERT_EQ(path.transform(nullptr, AT_FDCWD, true), 0);
  EXPECT_EQ(std::string(path.absolute), root + "/a/b/file");
  // The swap: "a" becomes a link whose text leads above the root.
  ASSERT_EQ(rename((root + "/a").c_str(), (root + "/a-old").c_str()), 0);
  ASSERT_EQ(symlink("../../../../../../..", (root + "/a").c_str()), 0);
  ASSERT_EQ(pathcall::anchorCallPath(nullptr, path, ANCHOR_LAST_FOLLOWED), 0);
  // "../.." stops at the world's root: /a/b/file is now the world's /b/file.
  EXPECT_EQ(inodeOf(path.host), inodeOf(root + "/b/file"));
  EXPECT_EQ(std::string(path.absolute), root + "/b/file");
}

// A subject path gets the kernel's 4,095 bytes whatever the length of the root in front:
// the host is never handed the whole target path.
TEST_F(Anchoring, AFullLengthSubjectPathBelowADeepRootIsReached) {
  const std::string segment(250, 'w');
  const std::string deep = root + "/" + segment + "/" + segment + "/" + segment;
  makeDirectory(segment + "/" + segment + "/" + segment);
  // Fifteen directories of 255 characters and a file of 254: 4,095 bytes with the slashes.
  const std::string name(255, 'd');
  std::string subject;
  std::vector<int> directories{::open(deep.c_str(), O_PATH | O_DIRECTORY)};
  ASSERT_GE(directories.back(), 0);
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(mkdirat(directories.back(), name.c_str(), 0755), 0) << i;
    directories.push_back(::openat(directories.back(), name.c_str(), O_PATH | O_DIRECTORY));
    ASSERT_GE(directories.back(), 0);
    subject += "/" + name;
  }
  const int directory = directories.back();
  const std::string file(254, 'f');
  const int fd = ::openat(directory, file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "deep", 4), 4);
  close(fd);
  subject += "/" + file;
  ASSERT_EQ(subject.size(), 4095u);
  setRoots(deep.c_str(), deep.c_str());

  pathcall::CallPath path;
  std::strcpy(path.subject, subject.c_str());
  ASSERT_EQ(path.transform(nullptr, AT_FDCWD, true), 0);
  EXPECT_EQ(std::string(path.absolute), deep + subject);
  ASSERT_EQ(pathcall::anchorCallPath(nullptr, path, ANCHOR_LAST_FOLLOWED), 0);
  const int opened = ::open(path.host, O_RDONLY);
  ASSERT_GE(opened, 0) << path.host;
  char text[8] = "";
  EXPECT_EQ(read(opened, text, sizeof text), 4);
  EXPECT_STREQ(text, "deep");
  close(opened);

  // Named, as a call that creates or removes the entry takes it.
  pathcall::CallPath named;
  std::strcpy(named.subject, subject.c_str());
  ASSERT_EQ(named.transform(nullptr, AT_FDCWD, false), 0);
  ASSERT_EQ(pathcall::anchorCallPath(nullptr, named, ANCHOR_LAST_NAMED), 0);
  EXPECT_EQ(unlink(named.host), 0);
  EXPECT_NE(faccessat(directory, file.c_str(), F_OK, 0), 0);
  // The tree is too deep for the fixture to remove by its paths.
  for (std::size_t i = directories.size() - 1; i > 0; --i) {
    close(directories[i]);
    unlinkat(directories[i - 1], name.c_str(), AT_REMOVEDIR);
  }
  close(directories[0]);
  setRoots(root.c_str(), root.c_str());
}

}  // namespace
