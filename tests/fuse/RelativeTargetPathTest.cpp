#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "WorldFixture.h"
#include "fuse/common/BaseFuse.h"

namespace {

// Paths relative to a directory descriptor of R/home, whose target path is R/home.
class RelativeTargetPath : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    makeDirectory("home/sub");
    makeDirectory("usr/lib/x");
    makeDirectory("etc");
    makeDirectory("proc/1");
    makeFile("home/sub/f");
    makeFile("etc/hosts");
    makeLink("sub", "home/rl");
    makeLink("/usr/lib", "home/al");
    makeLink("/outside", "proc/1/cwd");
    directory = root + "/home";
    dirfd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
  }
  void TearDown() override {
    close(dirfd);
    WorldFixture::TearDown();
  }

  struct Result {
    int error;
    std::string relative;
    bool fullGiven;
    std::string full;
  };

  Result resolve(const std::string& relative, BaseFuse::CanonicaliseFlags flags, const std::string& dir) {
    char buffer[4096];
    std::strcpy(buffer, relative.c_str());
    char sentinel = 0;
    char* full = &sentinel;
    Result result;
    result.error = BaseFuse::resolveRelativeTargetPath(dirfd, buffer, sizeof buffer, &full, dir.c_str(), flags, 0);
    result.relative = buffer;
    result.fullGiven = full != &sentinel;
    if (result.fullGiven) {
      result.full = full;
      delete[] full;
    }
    return result;
  }

  std::string directory;
  int dirfd = -1;
};

TEST_F(RelativeTargetPath, BothFormsAreResolvedAndTheRelativeOneKeptWhereItNamesTheSameFile) {
  struct Case {
    const char* relative;
    BaseFuse::CanonicaliseFlags flags;
    int error;
    const char* relativeAfter;  // "R" stands for the root
    const char* full;           // null: no full path handed out
  };
  const Case cases[] = {
      {"sub/f", BaseFuse::CANONICALISE_FOLLOW_ALL, 0, "sub/f", "R/home/sub/f"},
      {"sub//./f", BaseFuse::CANONICALISE_FOLLOW_ALL, 0, "sub/./f", "R/home/sub/f"},
      // ".." that would leave the chroot root becomes "./" in the relative form.
      {"../../../etc/hosts", BaseFuse::CANONICALISE_FOLLOW_ALL, 0, "../././etc/hosts", "R/etc/hosts"},
      // A relative link's text takes its place in both forms.
      {"rl/f", BaseFuse::CANONICALISE_FOLLOW_PARENTS, 0, "sub/f", "R/home/sub/f"},
      {"rl", BaseFuse::CANONICALISE_FOLLOW_PARENTS, 0, "rl", "R/home/rl"},
      // An absolute link is mapped into the world: only the full form can say where.
      {"al/x", BaseFuse::CANONICALISE_FOLLOW_PARENTS, 0, "R/usr/lib/x", "R/usr/lib/x"},
      // A name that does not exist as written: the full form is handed to the host.
      {"sub/missing", BaseFuse::CANONICALISE_FOLLOW_ALL, 0, "R/home/sub/missing", "R/home/sub/missing"},
      // Failures before the end hand nothing out.
      {"missing/x", BaseFuse::CANONICALISE_FOLLOW_PARENTS, ENOENT, nullptr, nullptr},
      {"sub/f/x", BaseFuse::CANONICALISE_FOLLOW_ALL, ENOTDIR, nullptr, nullptr},
      {"missing/./x", BaseFuse::CANONICALISE_FOLLOW_PARENTS, ENOENT, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const Result got = resolve(c.relative, c.flags, directory);
    EXPECT_EQ(got.error, c.error);
    if (c.relativeAfter != nullptr) {
      EXPECT_EQ(got.relative, expand(c.relativeAfter));
    }
    EXPECT_EQ(got.fullGiven, c.full != nullptr);
    if (c.full != nullptr) {
      EXPECT_EQ(got.full, expand(c.full));
    }
  }
}

TEST_F(RelativeTargetPath, ProcIsNotFollowedAndDirectoriesOutsideTheWorldAreMovedIn) {
  int proc = open((root + "/proc").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(proc, 0);
  std::swap(proc, dirfd);
  const Result got = resolve("1/cwd/x", BaseFuse::CANONICALISE_FOLLOW_ALL, root + "/proc");
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.full, root + "/proc/1/cwd/x");
  std::swap(proc, dirfd);
  close(proc);

  // A directory text outside the base root gets the root in front.
  const Result moved = resolve("sub/f", BaseFuse::CANONICALISE_FOLLOW_ALL, "/home");
  EXPECT_EQ(moved.error, 0);
  EXPECT_EQ(moved.relative, "sub/f");
  EXPECT_EQ(moved.full, root + "/home/sub/f");
}

TEST_F(RelativeTargetPath, AFullPathTooLongForTheCallersBufferIsHandedOutWithTheError) {
  const std::string longDirectory = root + "/" + std::string(4100, 'd');
  const Result got = resolve("x", BaseFuse::CANONICALISE_NO_FOLLOW, longDirectory);
  EXPECT_EQ(got.error, ENAMETOOLONG);
  EXPECT_TRUE(got.fullGiven);
  EXPECT_EQ(got.full, longDirectory + "/x");
}

// A relative link's text that fits the full path but not the caller's 4096 bytes.
TEST_F(RelativeTargetPath, ALongRelativeLinkNeverWritesPastTheCallersBuffer) {
  makeLink(std::string(4094, 'n'), "home/wide");
  std::vector<char> buffer(4096 + 64, '#');
  std::strcpy(buffer.data(), "wide/x");
  char* full = nullptr;
  EXPECT_EQ(BaseFuse::resolveRelativeTargetPath(dirfd, buffer.data(), 4096, &full, directory.c_str(),
                                                BaseFuse::CANONICALISE_FOLLOW_PARENTS, 0),
            ENAMETOOLONG);
  EXPECT_EQ(full, nullptr);
  for (std::size_t i = 4096; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
}

TEST_F(RelativeTargetPath, LinksAreCountedAcrossTheWholeResolution) {
  for (int i = 1; i <= 41; ++i) makeLink(i < 41 ? "c" + std::to_string(i + 1) : "sub", "home/c" + std::to_string(i));
  EXPECT_EQ(resolve("c2/f", BaseFuse::CANONICALISE_FOLLOW_ALL, directory).error, 0);
  EXPECT_EQ(resolve("c1/f", BaseFuse::CANONICALISE_FOLLOW_ALL, directory).error, ELOOP);
}

}  // namespace
