#include "BlockCacheTestSupport.h"

using namespace daemontest;

namespace {

constexpr pid_t ENDED = 5001;  // a process that has gone
constexpr pid_t RUNNING = 5002;

class CacheFileTableTest : public BlockCacheFixture {
 protected:
  void SetUp() override {
    BlockCacheFixture::SetUp();
    sources.gone = {ENDED};
  }
  CacheFileTable& table() { return cache->files; }
  // A new block cache over the same (empty) directory.
  void restart() {
    cache = std::make_unique<BlockCache>(&sources);
    cache->clock = &clock;
    cache->serviceInit();
  }
  // A file of size bytes counted in the store, handed out to user at second at.
  void hold(const std::string& name, std::uint64_t size, pid_t user, long at) {
    clock.current = timespec{at, 0};
    ASSERT_NE(table().obtainFD(name.c_str(), record(static_cast<std::uint64_t>(at)), true), -1) << name;
    table().addFileUser(name.c_str(), user);
    table().setFileSize(name.c_str(), static_cast<std::int64_t>(size));
    table().countFile(name.c_str());
  }
  std::vector<std::string> names() {
    std::vector<std::string> held;
    for (const CacheFileEntry& entry : table().openEntries()) held.push_back(entry.name);
    return held;
  }
};

// A size limit of 512 MiB and a ratio of 50; 200 MiB stored in three files that no
// process holds, the oldest first.
TEST_F(CacheFileTableTest, TheSmallerLimitAppliesAndEvictionFreesWhatARequestNeeds) {
  JxdSwitches::storageMaxSize = 512;
  JxdSwitches::storageMaxRatio = 50;
  struct Row {
    std::uint64_t free, request;
    std::uint64_t limit;
    bool ratioApplies, reserved;
    std::vector<std::string> left;
  } rows[] = {
      // 600 MiB free: the ratio limit is 400 MiB. 300 MiB more exceed it by 100 MiB.
      {600 * MiB, 300 * MiB, 400 * MiB, true, true, {"c"}},
      // 10 MiB too many: a quarter of the limit, 100 MiB, is freed.
      {600 * MiB, 210 * MiB, 400 * MiB, true, true, {"c"}},
      {600 * MiB, 150 * MiB, 400 * MiB, true, true, {"a", "b", "c"}},
      // Larger than the whole limit: refused without evicting.
      {600 * MiB, 401 * MiB, 400 * MiB, true, false, {"a", "b", "c"}},
      {2000 * MiB, 300 * MiB, 512 * MiB, false, true, {"a", "b", "c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request / MiB);
    restart();
    sources.free = row.free;
    hold("a", 60 * MiB, ENDED, 10);
    hold("b", 60 * MiB, ENDED, 20);
    hold("c", 80 * MiB, ENDED, 30);
    std::uint64_t stored = 200 * MiB;
    const StorageLimit limit = table().computeStorageLimit(stored);
    EXPECT_EQ(limit.limit, row.limit);
    EXPECT_EQ(limit.ratioApplies, row.ratioApplies);
    EXPECT_EQ(limit.freeRoom, row.limit - 200 * MiB);
    EXPECT_EQ(table().reserveStorage(row.request, &stored), row.reserved);
    EXPECT_EQ(names(), row.left);
    EXPECT_EQ(stored, 200 * MiB - (3 - row.left.size()) * 60 * MiB);
  }
}

TEST_F(CacheFileTableTest, EvictionTakesTheLeastRecentlyHandedOutFirst) {
  for (const char* name : {"a", "b", "c", "d"}) hold(name, 10 * MiB, ENDED, 10 * (name[0] - 'a' + 1));
  clock.current = timespec{50, 0};
  ASSERT_NE(table().obtainFD("a", record(1), false), -1);
  EXPECT_EQ(table().evictFiles(10 * MiB, 40 * MiB), 10 * MiB);
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "d", "a"}));
  const std::vector<CacheFileEntry>& left = table().openEntries();
  for (std::size_t i = 1; i < left.size(); ++i) EXPECT_LT(left[i - 1].lastUse.tv_sec, left[i].lastUse.tv_sec);
  EXPECT_EQ(table().evictFiles(10 * MiB, 30 * MiB), 10 * MiB);
  EXPECT_EQ(names(), (std::vector<std::string>{"d", "a"}));
  EXPECT_EQ(table().evictedCount(), 2u);
  EXPECT_EQ(table().evictionPasses(), 2u);
  EXPECT_EQ(table().lastEvictionTime(), 50u);
}

// A file may go when no live process other than the one asking holds it.
TEST_F(CacheFileTableTest, OnlyFilesNoOtherLiveProcessHoldsAreRemoved) {
  struct Row {
    std::vector<pid_t> users;
    bool evicted;
  } rows[] = {{{ENDED}, true}, {{}, true}, {{RUNNING}, false}, {{ENDED, RUNNING, ENDED}, false}};
  for (const Row& row : rows) {
    restart();
    hold("x", MiB, ENDED, 10);
    for (pid_t user : row.users) table().addFileUser("x", user);
    EXPECT_EQ(table().evictFiles(MiB, MiB), row.evicted ? MiB : 0u);
    EXPECT_EQ(names().empty(), row.evicted);
  }
  // The asker's own hold does not keep a file.
  restart();
  hold("x", MiB, RUNNING, 10);
  EXPECT_EQ(table().removeFileByName("x", RUNNING, false), MiB);
  // A replaced file that a live process holds is retired, then released once it has gone.
  hold("y", MiB, RUNNING, 20);
  EXPECT_EQ(table().removeFileByName("y", 7777, true), 0u);
  EXPECT_TRUE(names().empty());
  ASSERT_EQ(table().retiredEntries().size(), 1u);
  EXPECT_EQ(table().evictFiles(MiB, MiB), 0u);
  EXPECT_EQ(table().retiredEntries().size(), 1u);
  sources.gone.insert(RUNNING);
  EXPECT_EQ(table().evictFiles(MiB, MiB), MiB);
  EXPECT_TRUE(table().retiredEntries().empty());
}

// At the cap a create evicts the least recently handed-out file that may go.
TEST_F(CacheFileTableTest, TheOpenFileCapMakesRoomWhenItCan) {
  struct Row {
    pid_t user;
    bool created;
  } rows[] = {{ENDED, true}, {RUNNING, false}};
  for (const Row& row : rows) {
    restart();
    for (std::size_t i = 0; i < CacheFileTable::MAX_OPEN_FILES; ++i) {
      hold("f" + std::to_string(i), 4096, row.user, 100 + static_cast<long>(i));
    }
    clock.current = timespec{5000, 0};
    EXPECT_EQ(table().obtainFD("new", record(1), true) != -1, row.created);
    EXPECT_EQ(table().openEntries().size(), CacheFileTable::MAX_OPEN_FILES);
    EXPECT_EQ(table().findByName("f0") == nullptr, row.created);
  }
  EXPECT_EQ(table().obtainFD(std::string(4096, 'n').c_str(), record(1), true), -1);
  EXPECT_EQ(countEntries(cacheDirectory), 0);
}

}  // namespace
