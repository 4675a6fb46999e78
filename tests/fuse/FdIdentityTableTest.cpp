// The descriptor identity table: growth by doubling, lazy fstat, reset, clear and copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "utilities/common/ScopedLink.h"

namespace {

int fstatCalls = 0;

// Stands in for the linked fstat: it counts the call, then forwards to the real one, so lookups
// still see true file data while a test can tell a stored answer from a fresh one.
int countingFstat(int fd, struct stat* status) {
  ++fstatCalls;
  return ::fstat(fd, status);
}

bool isZero(const FdIdentity& identity) {
  return identity.device == 0 && identity.inode == 0 && identity.modificationSeconds == 0 &&
         identity.modificationNanoseconds == 0 && identity.flags == 0;
}

// A fresh table with fstat counted; a file opened at number 100 and at a low number.
class FdIdentityTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is static and outlives each test, so it has to start over here for the capacity of
    // 32 and the call counts to hold.
    FdIdentityTable::resetForTesting();
    fstatCalls = 0;
    // mkstemp writes the chosen name over the X's, so this must be a writable array, and path is
    // taken from it only after the call.
    char pattern[] = "/tmp/vexa-identity-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    path = pattern;
    low = fd;
    // Both numbers refer to one open file, so either must give the same device and inode. 100 lies
    // beyond the starting capacity of 32.
    high = dup2(fd, 100);
    ASSERT_EQ(high, 100);
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
  }
  void TearDown() override {
    close(high);
    close(low);
    unlink(path.c_str());
    FdIdentityTable::resetForTesting();
  }

  ScopedLink<decltype(SyscallLinks::fstat)> counting{SyscallLinks::fstat, &countingFstat};
  std::string path;
  int low = -1;
  int high = -1;
  struct stat status;
};

TEST_F(FdIdentityTableTest, LookupGrowsAndTakesFstatOnce) {
  EXPECT_EQ(FdIdentityTable::capacity(), 32);
  FdIdentity identity;
  EXPECT_TRUE(FdIdentityTable::lookup(&identity, 100));
  // Doubling runs 32, 64, 128; 64 is still too small to hold index 100.
  EXPECT_EQ(FdIdentityTable::capacity(), 128);
  EXPECT_EQ(identity.device, status.st_dev);
  EXPECT_EQ(identity.inode, status.st_ino);
  EXPECT_EQ(identity.modificationSeconds, status.st_mtim.tv_sec);
  EXPECT_EQ(identity.modificationNanoseconds, status.st_mtim.tv_nsec);
  EXPECT_EQ(identity.flags, 0u);
  EXPECT_EQ(fstatCalls, 1);
  EXPECT_TRUE(FdIdentityTable::lookup(&identity, 100));
  EXPECT_EQ(fstatCalls, 1);
  EXPECT_EQ(identity.inode, status.st_ino);
}

TEST_F(FdIdentityTableTest, AClosedDescriptorGivesZerosAndStaysEmpty) {
  close(high);
  FdIdentity identity;
  EXPECT_FALSE(FdIdentityTable::lookup(&identity, 100));
  EXPECT_TRUE(isZero(identity));
  EXPECT_TRUE(FdIdentityTable::isEmpty(100));
  // A failed fstat leaves the entry empty, so this second lookup asks again and the count reaches
  // 2.
  EXPECT_FALSE(FdIdentityTable::lookup(&identity, 100));
  EXPECT_EQ(fstatCalls, 2);
  EXPECT_FALSE(FdIdentityTable::lookup(&identity, -1));
  EXPECT_TRUE(isZero(identity));
  // Gives TearDown a live descriptor to close in place of number 100, which is already closed.
  high = dup(low);
}

TEST_F(FdIdentityTableTest, ResetForcesAFreshFstatAndKeepsItsFlags) {
  FdIdentity identity;
  FdIdentityTable::lookup(&identity, low);
  EXPECT_EQ(fstatCalls, 1);
  FdIdentityTable::reset(low, 0);
  EXPECT_TRUE(FdIdentityTable::isEmpty(low));
  FdIdentityTable::lookup(&identity, low);
  EXPECT_EQ(fstatCalls, 2);
  // The flags survive while the identity is dropped: the next lookup fills in the inode and still
  // reports 6.
  FdIdentityTable::reset(low, 6);
  EXPECT_TRUE(FdIdentityTable::hasFlags(low));
  FdIdentityTable::lookup(&identity, low);
  EXPECT_EQ(identity.flags, 6u);
  EXPECT_EQ(identity.inode, status.st_ino);
  FdIdentityTable::clear(low);
  EXPECT_FALSE(FdIdentityTable::hasFlags(low));
  EXPECT_TRUE(FdIdentityTable::isEmpty(low));
}

TEST_F(FdIdentityTableTest, CopyAndClearAtTheEdges) {
  FdIdentity identity;
  FdIdentityTable::lookup(&identity, low);
  // Copying onto itself and copying with a negative source or target must leave the entry alone;
  // the count staying at 1 proves that the stored identity survived all three.
  FdIdentityTable::copy(low, low);
  FdIdentityTable::copy(-1, low);
  FdIdentityTable::copy(low, -1);
  FdIdentityTable::lookup(&identity, low);
  EXPECT_EQ(identity.inode, status.st_ino);
  EXPECT_EQ(fstatCalls, 1);
  // A source beyond the capacity counts as empty.
  FdIdentityTable::copy(200, low);
  EXPECT_TRUE(FdIdentityTable::isEmpty(low));
  EXPECT_EQ(FdIdentityTable::capacity(), 32);
  // A copy carries every field; clear beyond the capacity does not grow.
  FdIdentityTable::set(3, FdIdentity{7, 8, 9, 10, 11});
  // Target 40 does not fit in 32 entries, so the copy grows the table once, to 64.
  FdIdentityTable::copy(3, 40);
  EXPECT_EQ(FdIdentityTable::capacity(), 64);
  FdIdentityTable::lookup(&identity, 40);
  EXPECT_EQ(identity.device, 7u);
  EXPECT_EQ(identity.modificationNanoseconds, 10);
  EXPECT_EQ(identity.flags, 11u);
  FdIdentityTable::clear(500);
  EXPECT_EQ(FdIdentityTable::capacity(), 64);
  EXPECT_FALSE(FdIdentityTable::hasFlags(500));
}

TEST_F(FdIdentityTableTest, IdentityOfPath) {
  FdIdentity identity = FdIdentityTable::identityOfPath(path.c_str());
  EXPECT_EQ(identity.inode, status.st_ino);
  EXPECT_EQ(identity.flags, 0u);
  // A path that cannot be examined gives an identity of zeros.
  EXPECT_TRUE(isZero(FdIdentityTable::identityOfPath("/nonexistent/vexa-identity")));
}

}  // namespace
