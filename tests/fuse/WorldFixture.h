#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fuse/common/BaseFuse.h"

// A temporary directory R serves as the base world root (and the chroot root) of each
// test; the working directory and both roots are restored afterwards and R is removed.
class WorldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char* saved = getcwd(nullptr, 0);
    ASSERT_NE(saved, nullptr);
    savedDirectory = saved;
    std::free(saved);
    char pattern[] = "/tmp/vexa-world-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setRoots(root.c_str(), root.c_str());
  }

  void TearDown() override {
    EXPECT_EQ(chdir(savedDirectory.c_str()), 0);
    setRoots("", "");
    nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  static void setRoots(const char* base, const char* chroot) {
    BaseFuse::setSubjectWorldRoot(base[0] != '\0' ? base : "/", BaseFuse::BASE_WORLD_ROOT);
    BaseFuse::setSubjectWorldRoot(chroot[0] != '\0' ? chroot : "/", BaseFuse::CHROOT_WORLD_ROOT);
  }

  // Makes R/relative and the directories above it.
  void makeDirectory(const std::string& relative) {
    std::string path = root;
    std::size_t from = 0;
    while (from < relative.size()) {
      std::size_t slash = relative.find('/', from);
      if (slash == std::string::npos) slash = relative.size();
      path += "/" + relative.substr(from, slash - from);
      mkdir(path.c_str(), 0755);
      from = slash + 1;
    }
  }

  void makeLink(const std::string& text, const std::string& relative) {
    ASSERT_EQ(symlink(text.c_str(), (root + "/" + relative).c_str()), 0) << relative << ": " << errno;
  }

  void makeFile(const std::string& relative) {
    FILE* file = std::fopen((root + "/" + relative).c_str(), "w");
    ASSERT_NE(file, nullptr) << relative;
    std::fclose(file);
  }

  // "R" at the start of an expected text stands for the root.
  std::string expand(const std::string& text) const {
    return text.compare(0, 1, "R") == 0 ? root + text.substr(1) : text;
  }

  std::string root;
  std::string savedDirectory;

 private:
  static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
  }
};
