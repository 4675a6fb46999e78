#pragma once

// A block cache in-process: its cache directory under the test's temporary directory, the
// file system's free room and the processes that have gone chosen by the test, and time
// moved by hand.

#include <dirent.h>

#include <memory>
#include <set>

#include "DaemonTestSupport.h"
#include "../../support/TestDatagram.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/services/BlockCache.h"

namespace daemontest {

constexpr std::uint64_t MiB = 1048576;

// Entries of a directory, "." and ".." not counted.
inline int countEntries(const std::string& path) {
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(listing);
  return count;
}

class FakeStorageSources : public CacheStorageSources {
 public:
  std::uint64_t free = 600 * MiB;
  std::set<pid_t> gone;
  bool freeBytes(int, std::uint64_t* bytes) override {
    *bytes = free;
    return true;
  }
  bool processHasGone(pid_t pid) override { return gone.count(pid) != 0; }
};

class BlockCacheFixture : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    cacheDirectory = directory + "/cache";
    savedPath = JxdSwitches::storagePath;
    savedSize = JxdSwitches::storageMaxSize;
    savedRatio = JxdSwitches::storageMaxRatio;
    JxdSwitches::storagePath = const_cast<char*>(cacheDirectory.c_str());
    cache = std::make_unique<BlockCache>(&sources);
    cache->clock = &clock;
    cache->serviceInit();
    ASSERT_TRUE(cache->directoryIsUsable());
  }
  void TearDown() override {
    cache.reset();
    JxdSwitches::storagePath = savedPath;
    JxdSwitches::storageMaxSize = savedSize;
    JxdSwitches::storageMaxRatio = savedRatio;
    DaemonFixture::TearDown();
  }

  // A record of an identity told apart by inode.
  static CacheIdentifier record(std::uint64_t inode, std::uint32_t version = 0) {
    CacheablePartitionInfo identity;
    identity.device = 0x803;
    identity.inode = inode;
    identity.loadAddr = 0x8048000;
    identity.size = 0x21000;
    identity.version = version;
    return CacheIdentifier(identity, 0);
  }
  // The cache file name the daemon gives record's version for its owner.
  static std::string fileName(CacheIdentifier owned, std::int32_t uid, const char* type) {
    owned.uid = uid;
    std::snprintf(owned.securityType, sizeof owned.securityType, "%s", type);
    std::unique_ptr<char[]> key(makeCacheKey(&owned.identity));
    std::string name;
    EXPECT_TRUE(BlockCache::makeCacheFileName(owned, key.get(), &name));
    return name;
  }

  FakeStorageSources sources;
  FakeClock clock;
  std::unique_ptr<BlockCache> cache;
  std::string cacheDirectory;
  char* savedPath = nullptr;
  std::uint64_t savedSize = 0;
  std::uint32_t savedRatio = 0;
};

}  // namespace daemontest
