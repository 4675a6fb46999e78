#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WorldFixture.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/common/JailedPaths.h"

namespace {

using Flags = BaseFuse::CanonicaliseFlags;
constexpr Flags NO_FOLLOW = BaseFuse::CANONICALISE_NO_FOLLOW;
constexpr Flags PARENTS = BaseFuse::CANONICALISE_FOLLOW_PARENTS;
constexpr Flags ALL = BaseFuse::CANONICALISE_FOLLOW_ALL;

struct Jailed {
  int error;
  std::string path;
};

Jailed jail(const std::string& subject, Flags flags) {
  char target[4096];
  const int error = BaseFuse::jailSubjectPath(subject.c_str(), target, sizeof target, flags, nullptr);
  return {error, error == 0 ? std::string(target) : std::string()};
}

// --- Setting a root -------------------------------------------------------------------

using WorldRoot = WorldFixture;

TEST_F(WorldRoot, SettingNormalisesTheTextAndFollowsOneLinkRelativeToItsDirectory) {
  makeDirectory("x/y");
  makeLink("/some//where///", "absolute");
  makeLink("x//y/", "relative");
  makeLink("absolute", "second");  // a link to a link is replaced once only
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {root + "//x///y/", root + "/x/y"},
      {"/", ""},
      {"///", ""},
      {root + "/absolute", "/some/where"},
      {root + "/relative", root + "/x/y"},
      {root + "/second", root + "/absolute"},
  };
  for (const Case& c : cases) {
    BaseFuse::setSubjectWorldRoot(c.path.c_str(), BaseFuse::BASE_WORLD_ROOT);
    EXPECT_EQ(BaseFuse::getWorldRoot(BaseFuse::BASE_WORLD_ROOT), c.expected) << c.path;
    EXPECT_EQ(BaseFuse::getWorldRootLength(BaseFuse::BASE_WORLD_ROOT), c.expected.size()) << c.path;
  }
  // The chroot root is set on its own; any value but 0 names it.
  BaseFuse::setSubjectWorldRoot("/a//b/", 7);
  EXPECT_STREQ(BaseFuse::getWorldRoot(BaseFuse::CHROOT_WORLD_ROOT), "/a/b");
  EXPECT_STREQ(BaseFuse::getWorldRoot(3), "/a/b");
}

TEST_F(WorldRoot, ARootOfPathMaxCharactersEndsTheProcess) {
  const std::string longest = "/" + std::string(4094, 'a');
  BaseFuse::setSubjectWorldRoot(longest.c_str(), BaseFuse::BASE_WORLD_ROOT);
  EXPECT_EQ(BaseFuse::getWorldRootLength(BaseFuse::BASE_WORLD_ROOT), 4095u);
  const std::string tooLong = "/" + std::string(4095, 'a');
  EXPECT_EXIT(BaseFuse::setSubjectWorldRoot(tooLong.c_str(), BaseFuse::BASE_WORLD_ROOT), ::testing::ExitedWithCode(1),
              "Valid subjectWorldRoot must be less than PATH_MAX characters long");
}

// --- Jailing --------------------------------------------------------------------------

class Jail : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    makeDirectory("usr/lib");
    makeDirectory("home/a");
    makeDirectory("etc");
    makeDirectory("jail/sub");
    makeDirectory("deep/er/still");
    makeDirectory("proc/1");
    makeDirectory("procedures");
    makeLink("/usr/lib", "usr/lib64");
    makeLink(root + "/usr/lib", "usr/lib64r");
    makeLink("lib", "usr/lib64l");
    makeLink(root + "/x", "jail/l");
    makeLink("/outside", "proc/1/cwd");
    makeLink("/usr/lib", "procedures/l");
    makeLink("../../../../../../../../etc", "deep/er/still/up");
    makeLink("/etc", "etc/self");
  }
};

struct JailCase {
  const char* subject;
  Flags flags;
  const char* workingDirectory;  // below R, or null
  const char* chroot;            // below R, or null
  const char* expected;          // "R" stands for the root
  int error;
};

TEST_F(Jail, SubjectPathsBecomeTargetPathsInsideTheWorld) {
  const JailCase cases[] = {
      {"/", ALL, nullptr, nullptr, "R/", 0},
      {"/../../etc", ALL, nullptr, nullptr, "R/etc", 0},
      {"//etc//./", NO_FOLLOW, nullptr, nullptr, "R/etc/", 0},
      {"a/../../../b", PARENTS, "home", nullptr, "R/b", 0},
      {"a/x", NO_FOLLOW, "home", nullptr, "R/home/a/x", 0},
      // A link's text is put below the root, a text with the base root is kept, a
      // relative text is read from the link's directory.
      {"/usr/lib64/x", ALL, nullptr, nullptr, "R/usr/lib/x", 0},
      {"/usr/lib64r/x", ALL, nullptr, nullptr, "R/usr/lib/x", 0},
      {"/usr/lib64l/x", ALL, nullptr, nullptr, "R/usr/lib/x", 0},
      {"/usr/lib64", ALL, nullptr, nullptr, "R/usr/lib", 0},
      {"/usr/lib64", PARENTS, nullptr, nullptr, "R/usr/lib64", 0},
      {"/usr/lib64", NO_FOLLOW, nullptr, nullptr, "R/usr/lib64", 0},
      // A relative link of many ".." stays in the world.
      {"/deep/er/still/up/x", ALL, nullptr, nullptr, "R/etc/x", 0},
      // After a chroot: a text with the base root moves below the chroot root, ".." at
      // the chroot root stays there.
      {"/l", ALL, nullptr, "jail", "R/jail/x", 0},
      {"/../sub/..", ALL, nullptr, "jail", "R/jail/", 0},
      {"/usr", ALL, nullptr, "jail", "R/jail/usr", 0},
      // Missing components.
      {"/missing", ALL, nullptr, nullptr, "R/missing", 0},
      {"/missing/x", ALL, nullptr, nullptr, nullptr, ENOENT},
      {"/missing/x", PARENTS, nullptr, nullptr, nullptr, ENOENT},
      {"x/./y", PARENTS, "home", nullptr, nullptr, ENOENT},
      {"x/./y", ALL, "home", nullptr, nullptr, ENOENT},
      {"x/./y", NO_FOLLOW, "home", nullptr, "R/home/x/y", 0},
      {"/missing/../etc", PARENTS, nullptr, nullptr, nullptr, ENOENT},
      // Nothing below /proc of the world is followed, but a longer name is no /proc, and
      // a ".." that leaves /proc leaves the exemption too.
      {"/proc/1/cwd", ALL, nullptr, nullptr, "R/proc/1/cwd", 0},
      {"/proc/1/cwd/x", ALL, nullptr, nullptr, "R/proc/1/cwd/x", 0},
      {"/procedures/l/x", ALL, nullptr, nullptr, "R/usr/lib/x", 0},
      {"/proc/../usr/lib64/x", ALL, nullptr, nullptr, "R/usr/lib/x", 0},
      // A link back to its own directory.
      {"/etc/self/x", ALL, nullptr, nullptr, "R/etc/x", 0},
  };
  for (const JailCase& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_EQ(chdir(c.workingDirectory != nullptr ? (root + "/" + c.workingDirectory).c_str() : "/"), 0);
    BaseFuse::setSubjectWorldRoot(c.chroot != nullptr ? (root + "/" + c.chroot).c_str() : root.c_str(),
                                  BaseFuse::CHROOT_WORLD_ROOT);
    const Jailed got = jail(c.subject, c.flags);
    EXPECT_EQ(got.error, c.error);
    if (c.expected != nullptr) {
      EXPECT_EQ(got.path, expand(c.expected));
    }
  }
}

TEST_F(Jail, TheSubjectPartBeginsBelowTheBaseRoot) {
  char target[4096];
  char* subjectPart = target + 1;
  ASSERT_EQ(BaseFuse::jailSubjectPath("/etc", target, sizeof target, ALL, &subjectPart), 0);
  EXPECT_STREQ(subjectPart, "/etc");
  ASSERT_EQ(BaseFuse::jailSubjectPath("", target, sizeof target, ALL, &subjectPart), 0);
  EXPECT_EQ(subjectPart, target);
  EXPECT_STREQ(target, "");
  EXPECT_EQ(BaseFuse::jailSubjectPath("/missing/x", target, sizeof target, ALL, &subjectPart), ENOENT);
}

TEST_F(Jail, EscapeSymlinksAreKeptAndResolvedThrough) {
  const std::string host = "/tmp/vexa-escape-" + std::to_string(getpid());
  makeDirectory(host.substr(1, host.rfind('/') - 1));
  makeLink(host, host.substr(1));
  // Without the host's directory the link maps back onto itself.
  EXPECT_EQ(jail(host + "/x", ALL).error, ELOOP);

  ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((host + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/etc", (host + "/back").c_str()), 0);
  EXPECT_EQ(jail(host, ALL).path, root + host);
  EXPECT_EQ(jail(host + "/sub/f", ALL).path, root + host + "/sub/f");
  // A link inside the host's directory is read there and brought back into the world.
  EXPECT_EQ(jail(host + "/back/f", ALL).path, root + "/etc/f");
  unlink((host + "/back").c_str());
  rmdir((host + "/sub").c_str());
  rmdir(host.c_str());
}

TEST_F(Jail, AnEscapeSymlinkToAHostSymlinkIsKeptLikeAnyOther) {
  // P, a host link to a directory or to a file, with the world's escape symlink R + P.
  const std::string base = "/tmp/vexa-escape-link-" + std::to_string(getpid());
  const std::string directory = base + "-dir";
  const std::string file = base + "-file";
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  FILE* created = std::fopen(file.c_str(), "w");
  ASSERT_NE(created, nullptr);
  std::fclose(created);
  makeDirectory("tmp");
  const int tmp = open((root + "/tmp").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(tmp, 0);
  struct Case {
    std::string link;
    std::string target;
    bool isDirectory;
  };
  const Case cases[] = {{base + "-todir", directory, true}, {base + "-tofile", file, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
    makeLink(c.link, c.link.substr(1));
    std::vector<std::string> paths = {c.link};
    if (c.isDirectory) paths.push_back(c.link + "/x");
    for (const std::string& path : paths) {
      EXPECT_EQ(jail(path, ALL).path, root + path) << path;
      EXPECT_EQ(jail(path, PARENTS).path, root + path) << path;
      char relative[4096];
      std::strcpy(relative, path.substr(5).c_str());  // after "/tmp/"
      char* full = nullptr;
      EXPECT_EQ(BaseFuse::resolveRelativeTargetPath(tmp, relative, sizeof relative, &full, (root + "/tmp").c_str(),
                                                    ALL, 0),
                0)
          << path;
      ASSERT_NE(full, nullptr);
      EXPECT_EQ(std::string(full), root + path);
      delete[] full;
    }
    // The host follows both links.
    struct stat through;
    struct stat target;
    ASSERT_EQ(stat((root + c.link).c_str(), &through), 0);
    ASSERT_EQ(stat(c.target.c_str(), &target), 0);
    EXPECT_EQ(through.st_ino, target.st_ino);
    unlink(c.link.c_str());
  }
  close(tmp);
  rmdir(directory.c_str());
  unlink(file.c_str());
}

TEST_F(Jail, FortyLinksAreFollowedAndTheFortyFirstIsALoop) {
  for (int i = 1; i <= 41; ++i) {
    makeLink(i < 40 ? "a" + std::to_string(i + 1) : "etc", "a" + std::to_string(i));
    makeLink(i < 41 ? "b" + std::to_string(i + 1) : "etc", "b" + std::to_string(i));
  }
  // a1 .. a40 make 40 links (a41 is not on the way); b1 .. b41 make 41.
  EXPECT_EQ(jail("/a1/x", ALL).path, root + "/etc/x");
  EXPECT_EQ(jail("/a2", ALL).path, root + "/etc");
  EXPECT_EQ(jail("/b1/x", ALL).error, ELOOP);
  EXPECT_EQ(jail("/b1", ALL).error, ELOOP);
  EXPECT_EQ(jail("/b1", PARENTS).path, root + "/b1");
}

TEST_F(Jail, OverflowsGiveNameTooLongAndNeverWritePastTheBuffer) {
  const std::string longText = "/" + std::string(4094, 'l');
  makeLink(longText, "long");
  makeLink("/" + std::string(60, 'm'), "medium");
  constexpr std::size_t guard = 32;
  struct Case {
    const char* subject;
    const char* chroot;
    std::size_t size;  // beyond the root's length
    long extra;
  };
  // A chroot root longer than the base root and a buffer too small for it; a subject path
  // that does not fit; a substituted link that does not fit; a link text of 4095
  // characters that cannot be put below the root.
  const Case cases[] = {
      {"/a", "jail/sub", 3, 0},       {"/abcdefghijklmnop", nullptr, 8, 0},           {"/medium/x", nullptr, 40, 0},
      {"/long/x", nullptr, 4096, -1}, {"relative/path/that/is/long", nullptr, 12, 0},
  };
  makeDirectory("jail/sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_EQ(chdir(root.c_str()), 0);
    BaseFuse::setSubjectWorldRoot(c.chroot != nullptr ? (root + "/" + c.chroot).c_str() : root.c_str(),
                                  BaseFuse::CHROOT_WORLD_ROOT);
    const std::size_t size = c.extra < 0 ? 4096 : root.size() + c.size;
    std::vector<char> buffer(size + guard, '#');
    EXPECT_EQ(BaseFuse::jailSubjectPath(c.subject, buffer.data(), size, ALL, nullptr), ENAMETOOLONG);
    for (std::size_t i = size; i < size + guard; ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
}

TEST_F(Jail, AnEmptyBaseRootChangesNothing) {
  setRoots("", "");
  EXPECT_EQ(jail("/usr/../etc//./passwd", NO_FOLLOW).path, "/etc/passwd");
  EXPECT_EQ(jail("/", ALL).path, "/");
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(jail("usr/lib64l/x", ALL).path, root + "/usr/lib/x");
  // An absolute text is the host's own path.
  EXPECT_EQ(jail("usr/lib64/x", ALL).path, "/usr/lib/x");
  char path[64] = "/tmp/x";
  EXPECT_EQ(stripWorldRoot(path, 0), 6);
  EXPECT_STREQ(path, "/tmp/x");
}

// Readers take one record per operation: while one thread moves the chroot root between
// two directories, every result carries one of them whole.
TEST_F(Jail, ARootReplacedWhileOthersJailIsSeenWhole) {
  makeDirectory("first/t");
  makeDirectory("second-and-longer/t");
  makeLink("/t", "first/l");
  makeLink("/t", "second-and-longer/l");
  const std::string first = root + "/first";
  const std::string second = root + "/second-and-longer";
  // Jailers may start before the swapper's first store: they must find one of the two roots.
  BaseFuse::setSubjectWorldRoot(first.c_str(), BaseFuse::CHROOT_WORLD_ROOT);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); ++i)
      BaseFuse::setSubjectWorldRoot((i % 2 != 0 ? first : second).c_str(), BaseFuse::CHROOT_WORLD_ROOT);
  });
  std::vector<std::thread> jailers;
  for (int t = 0; t < 3; ++t)
    jailers.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        const Jailed got = jail("/l/y", PARENTS);
        if (got.error != 0 || (got.path != first + "/t/y" && got.path != second + "/t/y")) wrong.fetch_add(1);
      }
    });
  for (std::thread& jailer : jailers) jailer.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(wrong.load(), 0);
}

// --- Conversions back -----------------------------------------------------------------

TEST(StripWorldRoot, RemovesOnlyARootThePathLiesUnder) {
  BaseFuse::setWorldRoot(BaseFuse::BASE_WORLD_ROOT, "/i386");
  BaseFuse::setWorldRoot(BaseFuse::CHROOT_WORLD_ROOT, "/i386/jail");
  struct Case {
    const char* path;
    std::size_t length;
    const char* expected;
  };
  const Case cases[] = {
      {"/i386/jail/x", 0, "/x"},    {"/i386/jail", 0, "/"},
      {"/i386/x", 0, "/x"},         {"/i386", 0, "/"},
      {"/i386/", 0, "/"},           {"/i386x/y", 0, "/i386x/y"},
      {"/i386/jailx", 0, "/jailx"}, {"/usr/lib", 0, "/usr/lib"},
      {"/i386/abcdef", 8, "/ab"},   {"//i386//x", 0, "//x"},
  };
  for (const Case& c : cases) {
    char path[64];
    std::strcpy(path, c.path);
    EXPECT_EQ(stripWorldRoot(path, c.length), static_cast<int>(std::strlen(c.expected))) << c.path;
    EXPECT_STREQ(path, c.expected) << c.path;
  }
  BaseFuse::setWorldRoot(BaseFuse::BASE_WORLD_ROOT, "");
  BaseFuse::setWorldRoot(BaseFuse::CHROOT_WORLD_ROOT, "");
}

TEST_F(WorldRoot, JailedLinkSizesAreCorrectedByTheRootsLength) {
  makeLink(root + "/usr/lib", "inside");
  makeLink(root, "itself");
  makeLink(root + "//usr", "slashes");
  makeLink("/usr/lib", "outside");
  makeLink(root + "x/y", "beside");
  makeFile("plain");
  const int rootLength = static_cast<int>(root.size());
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"inside", -rootLength}, {"itself", 1 - rootLength}, {"slashes", -rootLength}, {"outside", 0}, {"beside", 0},
      {"missing", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(readJailedSymlinkTarget((root + "/" + c.name).c_str(), S_IFLNK | 0777), c.expected) << c.name;
  EXPECT_EQ(readJailedSymlinkTarget((root + "/inside").c_str(), S_IFREG | 0644), 0);
}

TEST(EscapeSymlink, TextEqualToItsOwnExistingPath) {
  struct Case {
    const char* subject;
    const char* text;
    bool escape;
  };
  const Case cases[] = {{"/tmp", "/tmp", true},
                        {"/tmp", "//tmp", true},
                        {"/tmp/", "/tmp", false},
                        {"/tmp", "/var", false},
                        {"/vexa-missing", "/vexa-missing", false}};
  for (const Case& c : cases) {
    struct stat buffer;
    EXPECT_EQ(isEscapeSymlink(c.subject, c.text, &buffer), c.escape) << c.subject << " " << c.text;
    EXPECT_EQ(isEscapeSymlinkAt(AT_FDCWD, c.subject, c.text, nullptr), c.escape) << c.subject << " " << c.text;
    if (c.escape) {
      EXPECT_TRUE(S_ISDIR(buffer.st_mode));
    }
  }
}

TEST_F(WorldRoot, RelativeLinkTextsReachTheirTargetFromTheLinksDirectory) {
  makeDirectory("a/b");
  struct Case {
    const char* text;
    const char* link;
    const char* expected;
  };
  const Case cases[] = {
      {"../c/x", "/a/b/link", "../c/x"},
      {"x", "/a/link", "x"},
      {".", "/a/link", "."},
      {"../../../../etc", "/a/link", "../etc"},
      {"b/./../b/y", "/a/link", "b/y"},
      {"/usr/lib", "/a/link", "R/usr/lib"},
      {"x", "", ""},
  };
  for (const Case& c : cases) {
    char out[4096];
    char scratch[4096];
    ASSERT_TRUE(makeRelativeLinkText(c.text, c.link, out, scratch)) << c.text;
    EXPECT_EQ(out, expand(c.expected)) << c.text;
  }
  char out[4096];
  char scratch[4096];
  const std::string longText = std::string(2000, 'a') + "/" + std::string(2000, 'b') + "/" + std::string(200, 'c');
  EXPECT_FALSE(makeRelativeLinkText(longText.c_str(), "/a/link", out, scratch));
}

TEST_F(WorldRoot, UnixSocketPathsAreHandedOverOnlyWhereTheyNameTheSamePlace) {
  makeDirectory("s");
  makeFile("s/sock");
  makeFile("name");
  makeLink("/elsewhere", "lnk");
  ASSERT_EQ(chdir(root.c_str()), 0);
  const std::string target = root + "/s/sock";
  struct Case {
    std::string subject;
    std::string target;
    bool handedOver;
  };
  const Case cases[] = {
      {target, target, true},                               // the same file
      {"/tmp/vexa-no-socket", "/tmp/vexa-no-other", true},  // the same directory
      {"/s/sock", target, false},                           // /s on the host is not R/s
      {"a/b", root + "/a/b", false},
      {"name", root + "/name", true},
      {"./name", root + "/name", true},
      {"./", root + "/", true},
      {"missing", root + "/missing", true},
      {"lnk", root + "/elsewhere", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolveUnixSocketParentInJail(c.subject.c_str(), c.target.c_str()), c.handedOver) << c.subject;
}

TEST_F(WorldRoot, SubjectWorkingDirectoryHasNoRoot) {
  makeDirectory("home/u");
  ASSERT_EQ(chdir((root + "/home/u").c_str()), 0);
  char buffer[4096];
  bool failed = true;
  EXPECT_EQ(getSubjectWorkingDirectory(buffer, sizeof buffer, &failed), 0);
  EXPECT_FALSE(failed);
  EXPECT_STREQ(buffer, "/home/u");
  EXPECT_EQ(getSubjectWorkingDirectory(buffer, 4, &failed), ERANGE);
  EXPECT_TRUE(failed);
  EXPECT_EQ(statErrno((root + "/home").c_str()), 0);
  EXPECT_EQ(statErrno((root + "/none").c_str()), ENOENT);
}

TEST(ProcessName, KeepsFifteenCharactersUnderItsLock) {
  Fuse fuse;
  char name[16];
  fuse.getProcessName(nullptr, name);
  EXPECT_EQ(std::string(name, 16), std::string(16, '\0'));
  fuse.setProcessName(nullptr, "a-name-longer-than-sixteen");
  fuse.getProcessName(nullptr, name);
  EXPECT_EQ(std::string(name, 16), std::string("a-name-longer-t") + '\0');
  fuse.setProcessName(nullptr, "sh");
  fuse.getProcessName(nullptr, name);
  EXPECT_EQ(std::string(name, 16), std::string("sh") + std::string(14, '\0'));
}

}  // namespace
