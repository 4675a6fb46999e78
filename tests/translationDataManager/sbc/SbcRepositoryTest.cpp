// The repository with server over a recording daemon: its deployments and library
// records, the start-up placement, lookups and saves as the daemon answers them, and real
// block stores saved, released and loaded again at their addresses, or refused when what
// the daemon hands back was tampered with.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../blockManagement/BlockTestSupport.h"
#include "RecordingDaemon.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "translationDataManager/blockManagement/BBExtraInfo.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/sbc-olvet/SbcDeploymentSpecificsOlvet.h"
#include "translationDataManager/sbc/SbcRepositoryServer.h"
#include "translationDataManager/sbc/SharedCacheBuildPermission.h"
#include "utilities/Tlinux/HostPage.h"

// Symbols from the linker that mark where the running executable's image begins and ends. Only
// their addresses mean anything; there is no array to read behind them.
extern "C" char __executable_start[];
extern "C" char _end[];

namespace {

using namespace sbctest;
using Allocator = OnDemandMemorySourceChunkAllocator;

// Both bounds are inclusive, so the partition covers 0x1000 bytes.
constexpr std::uint32_t LOWER = 0x1000, UPPER = 0x1FFF;

// mincore fails when the page is not mapped at all, and that is the only answer used here; whether
// the page is resident does not matter. It accepts page-aligned addresses only, hence the
// rounding.
bool isMapped(std::uint64_t address) {
  unsigned char vector;
  return mincore(reinterpret_cast<void*>(HostPage::roundDown(address)), 1, &vector) == 0;
}

// The switches a repository reads, on for one test and put back after it.
class SbcRepositoryTest : public ::testing::Test {
 public:
  // The settings must be installed before fillCacheCompatibilityFields is called at the end,
  // because that call ends the process without them.
  void SetUp() override {
    installCacheSettings(&settings);
    SBC_LOG_COMBINED = true;
    ALLOW_SHARED_CACHE_USAGE = true;
    sharedCacheBuildsPermitted = true;
    context = blocktest::newBlockContext();
    info.device = 0x803;
    info.inode = 0x1234;
    info.loadAddr = LOWER;
    info.size = UPPER - LOWER + 1;
    info.cacheable = 1;
    fillCacheCompatibilityFields(&info);
  }
  void TearDown() override {
    delete context;
    SBC_LOG_COMBINED = false;
    ALLOW_SHARED_CACHE_USAGE = false;
    SBCFATAL_INCOMPATIBILITY = false;
    sharedCacheBuildsPermitted = false;
    installCacheSettings(nullptr);
  }

  // Each call makes a new repository, so library records or a disallowSharedCaches call on an
  // earlier one do not carry over to it.
  std::unique_ptr<SbcRepositoryServer> server() {
    return std::unique_ptr<SbcRepositoryServer>(new SbcRepositoryServer(new SbcDeploymentSpecificsOlvet(false, nullptr)));
  }

  FakeSettings settings;
  ThreadContext* context = nullptr;
  CacheablePartitionInfo info;
};

TEST_F(SbcRepositoryTest, TheMethodChoosesThePlainRepositoryOrTheServerOverTheDaemonsDeployment) {
  SBC_CACHE_METHOD = 0;
  std::unique_ptr<SbcRepository> plain(SbcRepository::make());
  // typeid of the dereferenced pointer gives the type of the object itself, so a derived
  // repository would not pass for the plain one.
  EXPECT_EQ(typeid(*plain), typeid(SbcRepository));
  EXPECT_EQ(plain->libraryCapacity(), 0u);
  SBC_CACHE_METHOD = 3;
  std::unique_ptr<SbcRepository> served(SbcRepository::make());
  // The switch is global and the fixture does not restore it, so it is put back as soon as the
  // repository is made.
  SBC_CACHE_METHOD = 0;
  EXPECT_EQ(typeid(*served), typeid(SbcRepositoryServer));
  EXPECT_EQ(served->libraryCapacity(), 200u);
  EXPECT_FLOAT_EQ(served->deployment().goodnessFactor(), 1.1f);
  EXPECT_STREQ(served->deployment().cachesDirectory(), "");
  EXPECT_TRUE(served->deployment().cachesEnabled());
  EXPECT_FALSE(served->deployment().createsDirectory());
}

TEST_F(SbcRepositoryTest, TheDeploymentMakesItsDirectoriesUnderUmaskZeroOrDisablesTheCaches) {
  char pattern[] = "/tmp/vexa-olvet-XXXXXX";
  const std::string root = mkdtemp(pattern);
  // Only the last component of the program's path, "prog", names the directory under the caches
  // directory.
  ScopedLink<decltype(SbcLinks::programPath)> path(SbcLinks::programPath, [] { return "/usr/bin/prog"; });
  // Under umask 022 a directory made with 0777 would end up as 0755. The 0777 and 0666 expected
  // below therefore hold only if the deployment clears the umask while it creates them.
  const mode_t before = umask(022);
  SbcDeploymentSpecificsOlvet made(true, (root + "/caches/").c_str());
  umask(before);
  struct stat status;
  ASSERT_EQ(stat((root + "/caches/prog").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0777u);
  ASSERT_EQ(stat((root + "/caches/prog/touch").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
  EXPECT_STREQ(made.programName(), "prog");
  EXPECT_TRUE(made.cachesEnabled());
  // Removed from the inside out, as rmdir refuses a directory that still holds something.
  unlink((root + "/caches/prog/touch").c_str());
  rmdir((root + "/caches/prog").c_str());
  rmdir((root + "/caches").c_str());

  // A parent that cannot hold a directory (a file).
  const std::string file = root + "/file";
  // Making a directory below a regular file fails with ENOTDIR, the error number the log line must
  // carry.
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  LogLines log;
  SbcDeploymentSpecificsOlvet refused(true, (file + "/caches/").c_str());
  EXPECT_TRUE(log.has("Creation of " + file + "/caches/ with permissions 0777 failed with error " +
                      std::to_string(ENOTDIR) + ".  Block caches will be disabled."))
      << log.all();
  EXPECT_FALSE(refused.cachesEnabled());
  unlink(file.c_str());
  rmdir(root.c_str());
}

TEST_F(SbcRepositoryTest, LibraryRecordsHoldTwoHundredAndAreFoundByRange) {
  std::unique_ptr<SbcRepositoryServer> repository = server();
  LogLines log;
  CacheablePartitionInfo record = info;
  // The records lie 0x100000 apart and are 0x1000 long, so the one with inode 2 covers 0x300000 to
  // 0x300FFF and a wide gap follows it.
  for (std::uint32_t i = 0; i < 200; ++i) {
    record.loadAddr = 0x100000 * (i + 1);
    record.size = 0x1000;
    record.inode = i;
    repository->addLibraryToSharedCache(&record);
  }
  EXPECT_FALSE(log.has("Cannot add any more libraries"));
  // The 201st record is turned away with a log line.
  repository->addLibraryToSharedCache(&record);
  EXPECT_TRUE(log.has("Cannot add any more libraries"));

  CacheablePartitionInfo found;
  // The pattern makes visible which bytes the lookup writes.
  std::memset(static_cast<void*>(&found), 0x5A, sizeof found);
  ASSERT_TRUE(repository->findLibraryForRange(&found, 0x300FFF, 2));  // meets the third record's last byte
  EXPECT_EQ(found.inode, 2u);
  EXPECT_EQ(found.loadAddr, 0x300000u);
  // Only the first 92 bytes are copied: the flags' last four bytes stay as they were.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&found) + 92, "\x5A\x5A\x5A\x5A", 4), 0);
  // The range runs from 0x301000 up to but not including 0x400000, so it fills the gap between two
  // records exactly and touches neither.
  EXPECT_FALSE(repository->findLibraryForRange(&found, 0x301000, 0xFF000));
  // This object has the same contents as the last record added, yet is the caller's own copy, so
  // equal contents alone must not make it a library record.
  EXPECT_FALSE(repository->isLibraryRecord(&record));
}

TEST_F(SbcRepositoryTest, TheDaemonsNextFreeAddressPlacesTheChunksWhenInsideTheWindow) {
  // Both are static and shared by all tests in the process, so they are saved here and put back at
  // the end.
  const std::uint64_t nextBefore = Allocator::nextAddress, floorBefore = Allocator::recycleFloor;
  const struct {
    // The daemon's answer, then the next address and the recycle floor expected from it. An answer
    // of 0 and one beyond the window, 0x9200000000, both leave the start at 0x9000000000. Only the
    // answer above that start, 0x9000100000, moves the next address and raises the floor to the
    // same value.
    std::uint64_t answer, next, floor;
  } rows[] = {{0, 0x9000000000, 0},
              {0x9000000000, 0x9000000000, 0},
              {0x9000100000, 0x9000100000, 0x9000100000},
              {0x9200000000, 0x9000000000, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    RecordingDaemon daemon;
    daemon.nextFreeAddress = row.answer;
    // Cleared for each row, so that an expected floor of 0 shows it was not raised and is no
    // leftover of the row before.
    Allocator::recycleFloor = 0;
    // The repository is a temporary that is gone after this statement; the results are read from
    // static members.
    server()->prepareCaches(context);
    EXPECT_EQ(SbcRepositoryServer::nextLoadAddress, row.next);
    EXPECT_EQ(Allocator::nextAddress, row.next);
    EXPECT_EQ(Allocator::recycleFloor, row.floor);
  }
  Allocator::nextAddress = nextBefore;
  Allocator::recycleFloor = floorBefore;
}

TEST_F(SbcRepositoryTest, LookupsFindOnlyACompatibleHeaderOfThePartitionsStart) {
  CacheHeader stored{};
  // Filled without a block store, so the header describes no chunks and even the matching row has
  // nothing to load.
  fillCacheHeader(&stored, nullptr, &info);
  // Set by hand, because it is the saving repository and not the fill that records the region's
  // start.
  stored.startOfRegion = LOWER;
  // A startOfRegion of 0 means that the daemon holds no header, and a null stamp keeps the stamp
  // of the current build.
  const struct {
    const char* what;
    bool loading;
    const char* stamp;
    std::uint32_t startOfRegion;
    const char* logged;
    bool preferred;
  } rows[] = {
      {"loading off", false, nullptr, LOWER, "Cache loading is globally disabled", false},
      {"no header", true, nullptr, 0, "Cache not found in headers file", false},
      {"another build", true, "Build Time: 2020-01-01 00:00:00", LOWER, "Incompatible cache: Will create new one",
       false},
      {"another start", true, nullptr, LOWER + 0x10, "Requesting cache for 0x1000", true},
      {"found", true, nullptr, LOWER, "Requesting cache for 0x1000", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ALLOW_SHARED_CACHE_USAGE = row.loading;
    std::unique_ptr<SbcRepositoryServer> repository = server();
    RecordingDaemon daemon;
    if (row.startOfRegion != 0) {
      CacheHeader& kept = daemon.headers[RecordingDaemon::keyOf(&info)];
      kept = stored;
      kept.startOfRegion = row.startOfRegion;
      if (row.stamp != nullptr) std::snprintf(kept.quenlarkVersionString, 512, "%s", row.stamp);
    }
    LogLines log;
    BlockStore* loaded = nullptr;
    repository->findAndLoadCache(context, &info, LOWER, &loaded);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_TRUE(log.has(row.logged)) << log.all();
    // No file is asked for: the one header of the partition's start describes no chunks.
    const bool asked = std::find(daemon.requests.begin(), daemon.requests.end(), "open") != daemon.requests.end();
    EXPECT_FALSE(asked);
    std::uint64_t address = 0;
    // Asked apart from loading: a compatible header with another start loads nothing, but its
    // start, 0x1010, is still given as the preferred address. Without a compatible header, or with
    // loading off, there is no preference.
    EXPECT_EQ(repository->getPreferredAddress(context, &info, &address), row.preferred);
    if (row.preferred) EXPECT_EQ(address, row.startOfRegion);
  }
}

TEST_F(SbcRepositoryTest, AnIncompatibleHeaderEndsTheProcessWhenIncompatibilityIsFatal) {
  std::string errors;
  // The lookup is expected to end the process, so it runs in a child whose exit status and error
  // output are checked. The switch is set inside the child and so stays off in the parent.
  const int status = testsupport::statusOfChild(
      [&] {
        SBCFATAL_INCOMPATIBILITY = true;
        RecordingDaemon daemon;
        CacheHeader& kept = daemon.headers[RecordingDaemon::keyOf(&info)];
        fillCacheHeader(&kept, nullptr, &info);
        // Flipping one bit of the stamp is enough to make the header belong to another build.
        kept.quenlarkVersionString[0] ^= 1;
        BlockStore* loaded = nullptr;
        server()->findAndLoadCache(context, &info, LOWER, &loaded);
        // Reached only if the lookup returns; status 0 then fails the check for 1.
        _exit(0);
      },
      &errors);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find(":getHeaderFor:The loaded cache is not compatible with this build"), std::string::npos)
      << errors;
}

// A partition over [LOWER, UPPER] whose store holds blocks, a branch-target table, an
// extra record and border guards both ways to a second partition.
class SavedStoreTest : public SbcRepositoryTest {
 public:
  void SetUp() override {
    SbcRepositoryTest::SetUp();
    repository = server();
    // Has a block store of its own, so guards between the two partitions point from one store into
    // the other.
    other = new Partition(0x2000u, 0x2FFFu, false, BlockStore::create(MSK_SMALL));
  }
  // The partitions go while the context and the settings still exist, since the base class removes
  // both. partition is null after a save and release, and deleting null does nothing.
  void TearDown() override {
    delete partition;
    delete other;
    repository.reset();
    SbcRepositoryTest::TearDown();
  }

  // Fills the store with each kind of pointer a saved cache has to cope with: between its own
  // blocks, to its tables and extra records, and out to the other partition. Each of extraChunks
  // adds one more memory chunk.
  void build(std::uint32_t extraChunks = 0) {
    partition = new Partition(LOWER, UPPER, false, BlockStore::create(MSK_SMALL));
    for (std::uint32_t address : addresses) partition->findOrCreateBlock(context, address, X86CompatibilityTag());
    // The block exists already, so this returns it rather than making a second one.
    BasicBlock* first = partition->findOrCreateBlock(context, addresses[0], X86CompatibilityTag());
    first->branchTargetTable = allocateBranchTargetTable(store());
    first->branchTargetTable->setEntry(0, partition->findOrCreateBlock(context, addresses[1], X86CompatibilityTag()));
    first->attachExtraInfo(context);
    // An exit into the other partition, and an entry from it.
    auto* out = reinterpret_cast<ExitBorderGuardBlock*>(
        store()->allocateBorderGuardBlock(0x2100u, X86CompatibilityTag(), context));
    // The exit guard in this store links to an entry guard in the other store. That memory is not
    // part of the saved cache, so the link must not survive a load as it stands.
    out->guardLink = other->blockStore->allocateEntryGuard(out, other, context);
    out->targetPartition = other;
    auto* in = reinterpret_cast<ExitBorderGuardBlock*>(
        other->blockStore->allocateBorderGuardBlock(addresses[2], X86CompatibilityTag(), context));
    // The opposite direction: the entry guard lies in this store, and its exit guard and that
    // guard's partition lie outside.
    in->guardLink = store()->allocateEntryGuard(in, partition, context);
    in->targetPartition = partition;
    for (std::uint32_t i = 0; i < extraChunks; ++i) {
      MemorySource* source = store()->memorySource();
      // Larger than the sizing's usual chunk by 0x1000, so the request cannot be met from a chunk
      // of that size and brings in a new one.
      const std::size_t size = memorySourceSizing(MSS_CHUNK, source->kind()).first + 0x1000;
      // A failed assertion returns from build() only; the caller carries on.
      ASSERT_NE(source->getRegion(size, MR_UNNAMED, false, 0, nullptr), nullptr);
    }
  }
  // Usable only while partition is set, so not between a release and a successful load.
  BlockStore* store() { return partition->blockStore; }

  // Builds, saves through the daemon and releases the store; the header stored.
  CacheHeader saveAndRelease(RecordingDaemon& daemon, std::uint32_t extraChunks = 0) {
    build(extraChunks);
    // Kept as an address to compare with after loading. The store itself is gone once the
    // partition is deleted, so the pointer must not be followed before then.
    savedStore = store();
    repository->saveCache(context, &info, LOWER, store());
    // Releases the store's chunks too, which frees their addresses for the load that follows.
    delete partition;
    partition = nullptr;
    // The index operator gives an empty header if nothing was stored, so the callers check the
    // chunk count before relying on it.
    return daemon.headers[RecordingDaemon::keyOf(&info)];
  }

  BlockStore* load() {
    BlockStore* loaded = nullptr;
    repository->findAndLoadCache(context, &info, LOWER, &loaded);
    // The fixture's partition takes over the loaded store, so TearDown or the test releases it by
    // deleting the partition. After a refused load, partition stays null.
    if (loaded != nullptr) partition = new Partition(LOWER, UPPER, false, loaded);
    return loaded;
  }

  // Whether every pointer field of the store's blocks, guards, tables and extra records
  // leads into its chunks or the image (or is null); the stray ones are listed.
  std::string strayPointers(const CacheHeader& header) {
    std::string stray;
    auto check = [&](const char* what, std::uint64_t value) {
      if (value == 0) return;
      if (value >= reinterpret_cast<std::uint64_t>(__executable_start) && value < reinterpret_cast<std::uint64_t>(_end))
        return;
      // The subtraction is unsigned, so one comparison checks both ends of a chunk. With a start
      // of 0x9000000000, the address 0x9000000010 gives 0x10 and passes, while the byte before the
      // start wraps to a huge number and fails.
      for (std::uint32_t i = 0; i < header.chunkCount; ++i)
        if (value - header.chunks[i].start < header.chunks[i].size) return;
      stray += std::string(what) + " ";
    };
    // Shared by plain blocks and by the block inside each border guard, which have the same
    // pointer fields.
    auto block = [&](const BasicBlock* b) {
      check("code", reinterpret_cast<std::uint64_t>(b->getTargetCodePtr()));
      check("table", reinterpret_cast<std::uint64_t>(b->branchTargetTable));
      check("chain", reinterpret_cast<std::uint64_t>(b->nextWithSameAddress));
      check("extra", reinterpret_cast<std::uint64_t>(b->extraInfo));
    };
    BlockStore* s = store();
    // The pools are walked over their live items only; the contents of a freed slot are not
    // checked.
    s->basicBlockPool->forEachLiveItem([&](void* item) { block(static_cast<BasicBlock*>(item)); });
    s->exitGuardPool->forEachLiveItem([&](void* item) {
      auto* guard = static_cast<ExitBorderGuardBlock*>(item);
      block(&guard->block);
      check("guardLink", reinterpret_cast<std::uint64_t>(guard->guardLink.get()));
      check("targetPartition", reinterpret_cast<std::uint64_t>(guard->targetPartition));
    });
    s->entryGuardPool->forEachLiveItem([&](void* item) {
      auto* guard = static_cast<EntryBorderGuardBlock*>(item);
      block(&guard->block);
      check("exitGuard", reinterpret_cast<std::uint64_t>(guard->exitGuard));
      check("partition", reinterpret_cast<std::uint64_t>(guard->partition));
      check("targetBlock", reinterpret_cast<std::uint64_t>(guard->targetBlock.get()));
    });
    s->branchTablePool->forEachLiveItem([&](void* item) {
      auto* table = static_cast<BranchTargetTable*>(item);
      // Every slot is checked, including those that build() never set, so these too must be null
      // or lead into the image or the chunks.
      for (std::uint32_t i = 0; i < BranchTargetTable::ENTRIES; ++i)
        check("entry", reinterpret_cast<std::uint64_t>(table->entry(i)));
    });
    // The pool pointer may be null, so it is tested before the walk.
    if (s->extraInfoPool != nullptr) {
      s->extraInfoPool->forEachLiveItem([&](void* item) {
        auto* extra = static_cast<BBExtraInfo*>(item);
        check("extraEntry", extra->entry);
        check("backup", reinterpret_cast<std::uint64_t>(extra->backup));
      });
    }
    return stray;
  }

  // The saved blocks' subject addresses, all within the partition. build() gives the first one a
  // branch table that leads to the second, and aims the guard from the other partition at the
  // third.
  const std::vector<std::uint32_t> addresses = {0x1100, 0x1200, 0x1300, 0x1404};
  std::unique_ptr<SbcRepositoryServer> repository;
  Partition* partition = nullptr;
  Partition* other = nullptr;
  BlockStore* savedStore = nullptr;
};

TEST_F(SavedStoreTest, ASavedStoreLoadsAtItsAddressesWithEveryBlockAndNoPointerOutside) {
  RecordingDaemon daemon;
  LogLines log;
  const CacheHeader header = saveAndRelease(daemon, 1);
  ASSERT_TRUE(log.has("Successfully wrote cache")) << log.all();
  // The store's first chunk and the one that build() was asked to add.
  ASSERT_EQ(header.chunkCount, 2u);
  // The old mapping must be gone, or the load would find its own addresses taken.
  EXPECT_FALSE(isMapped(header.chunks[0].start));
  EXPECT_EQ(header.startOfRegion, LOWER);
  EXPECT_EQ(header.libraryCount, 1u);
  EXPECT_STRNE(header.cacheFileName, "");

  BlockStore* loaded = load();
  // The same address as before the release shows that the store came back in place, which pointers
  // inside the chunks depend on.
  ASSERT_EQ(loaded, savedStore) << log.all();
  EXPECT_TRUE(log.has("Successfully loaded cache"));
  for (std::uint32_t address : addresses) {
    BasicBlock* found = loaded->getBlockMap()->find(address);
    ASSERT_NE(found, nullptr) << address;
    EXPECT_EQ(found->subjectAddress.get(), address);
    // The block must lead back to the loaded store as its owner.
    EXPECT_EQ(BlockStore::ownerOf(found), loaded);
  }
  EXPECT_EQ(strayPointers(header), "");

  // The file is read, not mapped: what is written to it later reaches nothing loaded.
  const std::uint64_t watched = header.chunks[0].start + header.blockStoreOffset;
  // A private mapping of the file could still show later writes in pages the process has not
  // written to. Comparing the memory before and after a write to the same place in the file tells
  // the two ways apart.
  std::vector<char> before(reinterpret_cast<char*>(watched), reinterpret_cast<char*>(watched) + 64);
  const int fd = open(daemon.fileOf(info).c_str(), O_WRONLY);
  const std::vector<char> junk(64, 0x7F);
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(header.blockStoreOffset)), 64);
  close(fd);
  EXPECT_EQ(std::memcmp(before.data(), reinterpret_cast<char*>(watched), 64), 0);

  // The chunks are the allocator's again: they go when the store goes.
  delete partition;
  partition = nullptr;
  EXPECT_FALSE(isMapped(header.chunks[0].start));
}

TEST_F(SavedStoreTest, ACacheWhoseSecondChunksPlaceIsTakenLeavesNothingMapped) {
  RecordingDaemon daemon;
  const CacheHeader header = saveAndRelease(daemon, 1);
  ASSERT_EQ(header.chunkCount, 2u);
  // Puts a single page where the second chunk has to go. MAP_FIXED_NOREPLACE fails instead of
  // replacing a mapping, and a kernel that does not know the flag takes the address as a hint, so
  // the result is compared with the address asked for.
  void* taken = mmap(reinterpret_cast<void*>(header.chunks[1].start), HostPage::size(), PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(taken, reinterpret_cast<void*>(header.chunks[1].start));
  LogLines log;
  EXPECT_EQ(load(), nullptr);
  EXPECT_TRUE(log.has("Cache couldn't be loaded (something in the way?)")) << log.all();
  EXPECT_TRUE(log.has("Failed to load a cache"));
  // The first chunk's place was free, so whatever the load had put there must be undone when the
  // second one fails.
  EXPECT_FALSE(isMapped(header.chunks[0].start));
  munmap(taken, HostPage::size());
}

// What another process of the same user could do to a stored cache: each is refused before
// anything of it is used, and the partition is left to fresh translation.
TEST_F(SavedStoreTest, TamperedCachesAreRefusedAndLeaveNothingMapped) {
  using Tamper = std::function<void(CacheHeader*, const std::string& file)>;
  // Each row changes the stored header, the file or both ends' agreement after a good save. A row
  // that names no log line of its own expects the general failure message.
  const struct {
    const char* what;
    Tamper tamper;
    const char* logged = "Failed to load a cache";
  } rows[] = {
      {"a file one page short",
       [](CacheHeader* h, const std::string& file) {
         ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(h->sizeOfCacheData - HostPage::size())), 0);
       }},
      {"the file written after its header was stored",
       [](CacheHeader*, const std::string& file) {
         const int fd = open(file.c_str(), O_WRONLY);
         // One byte is rewritten and the file keeps its size, so the size alone cannot give the
         // change away.
         ASSERT_EQ(pwrite(fd, "x", 1, 100), 1);
         close(fd);
       }},
      {"another build stamp", [](CacheHeader* h, const std::string&) { h->quenlarkVersionString[0] ^= 1; }},
      {"a chunk outside the window",
       [](CacheHeader* h, const std::string&) { h->chunks[0].start = h->startOfCache = 0x9200000000; }},
      {"a chunk on the translator's own memory",
       [](CacheHeader* h, const std::string&) {
         // The chunk and startOfCache move together, so the header still agrees with itself and
         // only the place is wrong. Mapping a chunk there would replace the running program's own
         // code.
         h->chunks[0].start = h->startOfCache = reinterpret_cast<std::uint64_t>(__executable_start);
       }},
      {"overlapping chunks", [](CacheHeader* h, const std::string&) { h->chunks[1].start = h->chunks[0].start; }},
      {"a block store past its chunk",
       [](CacheHeader* h, const std::string&) { h->blockStoreOffset = h->chunks[0].storedLength; }},
      {"a file name not its key", [](CacheHeader* h, const std::string&) { h->cacheFileName[0] = '/'; }},
      // A newer save replaced the cache between the header's reading and the file's request.
      {"the version race", [](CacheHeader*, const std::string& file) { ASSERT_EQ(unlink(file.c_str()), 0); },
       "Cache v0 removed since header read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingDaemon daemon;
    // A copy taken before the change, so the check at the end looks at the places where the store
    // really was and not at altered addresses.
    CacheHeader header = saveAndRelease(daemon, 1);
    ASSERT_EQ(header.chunkCount, 2u);
    CacheHeader& stored = daemon.headers[RecordingDaemon::keyOf(&info)];
    row.tamper(&stored, daemon.fileOf(info));
    LogLines log;
    EXPECT_EQ(load(), nullptr);
    EXPECT_TRUE(log.has("Failed to load a cache")) << log.all();
    EXPECT_TRUE(log.has(row.logged)) << log.all();
    // The places must be free again, also because the next row builds a new store in the same
    // process.
    for (std::uint32_t i = 0; i < header.chunkCount; ++i) EXPECT_FALSE(isMapped(header.chunks[i].start)) << i;
  }
}

TEST_F(SavedStoreTest, ASaveReplacesOnlyABetterOrIncompatibleCacheAndEveryFailureIsLogged) {
  const struct {
    const char* what;
    std::function<void(SavedStoreTest*, RecordingDaemon*)> arrange;
    // The goodness of the second save, against 100 already stored. 106 replaces it and 105 does
    // not; a header of another build is replaced even at 1. The two rows with a withheld answer
    // use 200, so that the save gets past the comparison and fails at the daemon.
    std::int32_t goodness;
    // Null means that the save must end without making any request to the daemon.
    const char* logged;
    bool saved;
    bool failed;  // ends with "Failed to write cache"
  } rows[] = {
      {"building off", [](SavedStoreTest* t, RecordingDaemon*) { t->repository->disallowSharedCaches(); }, 100,
       "Cache building is globally disabled", false, false},
      {"the listener thread", [](SavedStoreTest* t, RecordingDaemon*) { t->context->isListenerThread = 1; }, 100,
       nullptr, false, false},
      {"better than stored", nullptr, 106, "Existing cache can be improved (106 vs 100 goodness)", true, false},
      {"not better enough", nullptr, 105, "Existing cache could not be improved (105 vs 100 goodness)", false, true},
      {"another build stored",
       [](SavedStoreTest* t, RecordingDaemon* d) {
         d->headers[RecordingDaemon::keyOf(&t->info)].quenlarkVersionString[0] ^= 1;
       },
       1, "Successfully wrote cache", true, false},
      {"no version", [](SavedStoreTest*, RecordingDaemon* d) { d->answerVersions = false; }, 200,
       "Could not get new version number", false, true},
      {"no descriptor", [](SavedStoreTest*, RecordingDaemon* d) { d->answerDescriptors = false; }, 200,
       "Could not open cache file for writing", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingDaemon daemon;
    // A stored cache of goodness 100.
    build();
    store()->translatedBlockCount = 100;
    repository->saveCache(context, &info, LOWER, store());
    ASSERT_EQ(daemon.headers[RecordingDaemon::keyOf(&info)].goodnessValue, 100);
    // An empty function means that the row changes nothing between the two saves.
    if (row.arrange) row.arrange(this, &daemon);
    // Counted after the first save, so that only requests made by the second one show up as a
    // difference.
    const std::size_t requests = daemon.requests.size();
    store()->translatedBlockCount = static_cast<std::uint32_t>(row.goodness);
    // Starts after the first save, whose success line would otherwise satisfy a check meant for
    // the second.
    LogLines log;
    repository->saveCache(context, &info, LOWER, store());
    if (row.logged != nullptr) EXPECT_TRUE(log.has(row.logged)) << log.all();
    // A save that was refused or failed must leave the stored header with its old goodness of 100.
    EXPECT_EQ(daemon.headers[RecordingDaemon::keyOf(&info)].goodnessValue, row.saved ? row.goodness : 100);
    EXPECT_EQ(log.has("Failed to write cache"), row.failed) << log.all();
    if (row.logged == nullptr) EXPECT_EQ(daemon.requests.size(), requests);
    context->isListenerThread = 0;
    delete partition;
    partition = nullptr;
    // A new repository for the next row, since the first row's disallowSharedCaches stays in force
    // on the old one.
    repository = server();
  }
}

TEST_F(SavedStoreTest, AStoreInMoreChunksThanAHeaderDescribesIsNotSaved) {
  RecordingDaemon daemon;
  BlockStore* large = BlockStore::create(MSK_XSMALL);
  MemorySource* source = large->memorySource();
  const std::size_t size = memorySourceSizing(MSS_CHUNK, source->kind()).first + 0x1000;
  // Runs until the store has 1025 chunks, one more than a header describes. If a region cannot be
  // had, the assertion leaves the test, so the loop cannot run on without progress.
  while (source->chunkCount() <= CACHE_HEADER_MAX_CHUNKS)
    ASSERT_NE(source->getRegion(size, MR_UNNAMED, false, 0, nullptr), nullptr);
  LogLines log;
  repository->saveCache(context, &info, LOWER, large);
  // No partition holds this store, so it is deleted directly.
  delete large;
  EXPECT_TRUE(log.has("Not all the memory source chunks could be written out, count=1025 max=1024")) << log.all();
  EXPECT_TRUE(log.has("Failed to write cache"));
  // Looks at the map itself, as the index operator would add the very entry that must be absent.
  EXPECT_TRUE(daemon.headers.empty());
}

}  // namespace
