// The mount tables cut down to the subject's world, under a temporary world root R: the
// world's own mount reads "/", mounts below the world lose R, mounts outside go.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "ProcFilesFixture.h"

namespace {

class ProcMounts : public ProcFiles {
 protected:
  void SetUp() override {
    ProcFiles::SetUp();
    makeDirectory("dev");
    makeDirectory("proc");
    makeDirectory("data");
    makeFile("dev/sda1");
  }

  // Fixture text with every "R" standing for the world root.
  std::string withRoot(const std::string& text) const {
    std::string result;
    for (char c : text) result += c == 'R' ? root : std::string(1, c);
    return result;
  }

  template <typename Generator>
  std::string filtered(const std::string& host, Generator generate) {
    const std::string path = hostFile("mounts", withRoot(host));
    return contents([&](int* length) { return generate(path.c_str(), length); });
  }
};

TEST_F(ProcMounts, MountsShowTheWorldsMountsAsTheSubjectSeesThem) {
  const std::string host =
      "rootfs / rootfs rw 0 0\n"
      "tmpfs R tmpfs rw 0 0\n"            // the world root's own mount: the subject's "/"
      "/dev/sda1 / ext4 rw 0 0\n"         // the host's root, replaced by the world's
      "proc R/proc proc rw 0 0\n"         // /proc bound below the world
      "/dev/sdb1 R/data ext4 rw 0 0\n"    // kept only when the world has /dev/sdb1
      "server:/export /usr nfs rw 0 0\n"  // outside the world
      "tmpfs /tmp/vexa-no-such-dir tmpfs rw 0 0\n";
  const std::string shown =
      "rootfs / rootfs rw 0 0\n"
      "tmpfs / tmpfs rw 0 0\n"
      "proc /proc proc rw 0 0\n";
  EXPECT_EQ(filtered(host, ProcEmulation::getProcMountsData), shown);
  makeFile("dev/sdb1");
  EXPECT_EQ(filtered(host, ProcEmulation::getProcMountsData), shown + "/dev/sdb1 /data ext4 rw 0 0\n");
}

TEST_F(ProcMounts, MountinfoJudgesTheSourceBehindTheSeparatorAndTheRoot) {
  const std::string host =
      "22 1 0:40 / R rw,relatime shared:1 - tmpfs tmpfs rw\n"
      "1 0 8:1 / / rw shared:2 master:3 - ext4 /dev/sda1 rw\n"
      "30 22 0:5 / R/proc rw shared:4 - proc proc rw\n"
      // the source lies outside the world, behind two optional fields
      "40 22 8:2 / R/data rw shared:5 master:6 - ext4 /dev/sdz9 rw\n"
      // the mount's root is a host directory the subject cannot see
      "50 22 8:1 /srv/vexa-no-such-dir R/data rw - ext4 /dev/sda1 rw\n";
  EXPECT_EQ(filtered(host, ProcEmulation::getProcMountinfoData),
            "22 1 0:40 / / rw,relatime shared:1 - tmpfs tmpfs rw\n"
            "30 22 0:5 / /proc rw shared:4 - proc proc rw\n");
}

TEST_F(ProcMounts, MountstatsEntriesGoWithTheirStatistics) {
  const std::string host =
      "device rootfs mounted on / with fstype rootfs\n"
      "device tmpfs mounted on R with fstype tmpfs\n"
      "device /dev/sda1 mounted on / with fstype ext4\n"
      "device server:/export mounted on /vexa-no-such-nfs with fstype nfs statvers=1.1\n"
      "\topts:\trw,vers=3\n"
      "\tage:\t12\n"
      "device proc mounted on R/proc with fstype proc\n";
  EXPECT_EQ(filtered(host, ProcEmulation::getProcMountstatsData),
            "device rootfs mounted on / with fstype rootfs\n"
            "device tmpfs mounted on / with fstype tmpfs\n"
            "device proc mounted on /proc with fstype proc\n");
}

// The host's /proc seen through the world's escape link: its entries show, except the
// names the subject sees as absent, below the world or not.
TEST_F(ProcMounts, HiddenProcNamesStayHidden) {
  ASSERT_EQ(rmdir((root + "/proc").c_str()), 0);
  makeLink("/proc", "proc");
  EXPECT_EQ(filtered("none /proc/sys/fs tmpfs rw 0 0\n"
                     "binfmt_misc /proc/sys/fs/binfmt_misc binfmt_misc rw 0 0\n"
                     "binfmt_misc R/proc/sys/fs/binfmt_misc binfmt_misc rw 0 0\n",
                     ProcEmulation::getProcMountsData),
            "none /proc/sys/fs tmpfs rw 0 0\n");
}

TEST_F(ProcMounts, AWorldRootThatCannotBeExaminedGivesEinval) {
  const std::string path = hostFile("mounts", "rootfs / rootfs rw 0 0\n");
  setRoots((root + "/missing").c_str(), root.c_str());
  EXPECT_EQ(contents([&](int* length) { return ProcEmulation::getProcMountsData(path.c_str(), length); }),
            "errno " + std::to_string(EINVAL));
  EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcMountsData("/nonexistent/mounts", length); }),
            "errno " + std::to_string(ENOENT));
}

}  // namespace
