/*
 * Exercises memory sources: how they reserve chunks, map them at once or on demand, cut regions
 * from them, and dump, clear or release them. Tests that depend on exact addresses, switch on
 * on-demand mapping or expect the process to end run their body in a child, which prints its
 * findings as text for the parent to compare. The chunk's mapping header ties the checks together:
 * its reserved and mapped sizes are held against /proc/self/maps and the source's totals. The
 * mapping switch and the caller-context hook are process-wide, so the fixture sets both before
 * each of its tests.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../errorManager/ReportTestSupport.h"
#include "CallerContext.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

using reporttest::runInChild;

constexpr std::uint64_t page = 0x1000;
constexpr std::uint64_t megabyte = 0x100000;

std::uint64_t addressOf(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// The permission text of the mapping holding address, or "" when none does.
std::string permissionsAt(std::uint64_t address) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  char line[512];
  std::string found;
  while (found.empty() && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start, end;
    char permissions[8];
    // The end address is exclusive, as in the maps file. The text for a mapping without any rights
    // is still not empty, so isMapped counts such a mapping as mapped.
    if (std::sscanf(line, "%llx-%llx %7s", &start, &end, permissions) == 3 && start <= address && address < end)
      found = permissions;
  }
  std::fclose(maps);
  return found;
}

bool isMapped(std::uint64_t address) { return !permissionsAt(address).empty(); }

MemorySourceChunk::MappingHeader* headerOf(MemorySourceChunk* chunk) { return chunk->mapping(); }

class MemorySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installTestCallerContext();
    // The switch is global, so each test starts from the same setting whatever ran before it.
    MAP_MSC_REGIONS_ON_DEMAND = false;
  }
};

TEST_F(MemorySourceTest, TheKindForARangeFollowsItsSize) {
  struct Case {
    std::uint32_t start;
    std::uint32_t size;
    MemorySourceKind kind;
  };
  // The limits are inclusive: 32768 bytes is still Small and 0x100000 still Medium, and one byte
  // more moves to the next kind. In the last row the end wraps to 0x1000, and 0x1000 - 0xFFFFF000
  // in 32 bits gives 0x2000, which is Small.
  const Case cases[] = {
      {0x8048000, 32768, MSK_SMALL},
      {0x8048000, 32769, MSK_MEDIUM},
      {0x8048000, 0x100000, MSK_MEDIUM},
      {0x8048000, 0x100001, MSK_LARGE},
      {0, 0, MSK_SMALL},
      {0xFFFFF000, 0x2000, MSK_SMALL},  // the difference is taken in 32 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(MemorySource::kindForRange(c.start, c.start + c.size), c.kind) << std::hex << c.size;
}

TEST_F(MemorySourceTest, XSmallChunksSitBackToBackAndABigRequestGetsADedicatedChunk) {
  for (bool onDemand : {false, true}) {
    auto outcome = runInChild([onDemand] {
      installTestCallerContext();
      MAP_MSC_REGIONS_ON_DEMAND = onDemand;
      // Two sources are made in the same process so that the placement of the second shows where
      // the address range of the first one ended.
      MemorySource* source = MemorySource::create(MSK_XSMALL, 0);
      MemorySourceChunk* first = source->currentChunk;
      // Leave 1 KB in the current chunk: too little for the request.
      source->getRegion(first->mapping()->reserved - first->used - sizeof(MemoryRegion) - 0x400, MR_BASICBLOCK, false,
                        0, nullptr);
      // The dedicated chunk is appended as lastChunk but does not become currentChunk, so the 1 KB
      // left in the first chunk stays available to later small requests.
      MemoryRegion* region = source->getRegion(2048, MR_BASICBLOCK, false, 0, nullptr);
      MemorySource* second = MemorySource::create(MSK_XSMALL, 0);
      std::printf("%llx %llx %llx %u %d %d %llx %llx", (unsigned long long)addressOf(first->mapping()),
                  (unsigned long long)addressOf(source->lastChunk->mapping()),
                  (unsigned long long)addressOf(second->firstChunk()->mapping()), source->chunkCount(),
                  source->currentChunk == first, addressOf(region) > addressOf(source->lastChunk),
                  (unsigned long long)headerOf(source->lastChunk)->reserved, (unsigned long long)source->totalReserved);
    });
    // The child reports a failure through its exit status, and its error text is shown with the
    // mismatch.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // 0x81000 for the first chunk, a page and 2 KB for the dedicated one.
    EXPECT_EQ(outcome.out, "9000000000 9000081000 9000083000 2 1 1 1800 82800") << "on demand " << onDemand;
    // The dedicated chunk ends at 0x9000081000 + 0x1800 = 0x9000082800, and the second source
    // starts at the next page boundary, 0x9000083000. The total is 0x81000 + 0x1800 = 0x82800.
    EXPECT_EQ(outcome.err, "") << "no placement went astray";
  }
}

TEST_F(MemorySourceTest, ChunksMappedOnDemandGrowAMegabyteAtATimeAndAtTheEndByWhatIsMissing) {
  auto outcome = runInChild([] {
    installTestCallerContext();
    MAP_MSC_REGIONS_ON_DEMAND = true;
    MemorySource* source = MemorySource::create(MSK_MEDIUM, 0);
    MemorySourceChunk* chunk = source->currentChunk;
    MemorySourceChunk::MappingHeader* header = chunk->mapping();
    const std::uint64_t base = addressOf(header);
    // A new chunk maps a megabyte plus what its first request needs.
    std::printf("%d ", header->mapped == (page + megabyte + page));
    // The last byte of the mapped part is present and the byte after it is not: the rest of the
    // reservation has no mapping yet.
    std::printf("%d %d ", isMapped(base + header->mapped - 1), isMapped(base + header->mapped));
    // A region just past the mapped part: one more megabyte.
    std::uint64_t before = header->mapped;
    // The region header and the request together end 8 bytes past the mapped part. With 0x102000
    // bytes mapped, the mapping has to grow to 0x202000.
    source->getRegion(before - chunk->used - sizeof(MemoryRegion) + 8, MR_BASICBLOCK, false, 0, nullptr);
    std::printf("%d %d ", header->mapped == before + megabyte, isMapped(base + header->mapped - 1));
    // A request of more than a megabyte beyond: exactly what it needs, page-rounded.
    before = header->mapped;
    // Growing by one megabyte would not cover this request. From 0x202000 mapped, the used part
    // ends at 0x202000 + 0x102345 = 0x304345, which rounds up to 0x305000.
    source->getRegion(before - chunk->used - sizeof(MemoryRegion) + megabyte + 0x2345, MR_BASICBLOCK, false, 0,
                      nullptr);
    std::printf("%d ", header->mapped == ((chunk->used + page - 1) & ~(page - 1)));
    // Fill up to less than a megabyte before the end of the reservation: exactly what is
    // missing.
    before = header->mapped;
    const std::uint64_t left = header->reserved - before;
    // Brings the used part to one page past the point a megabyte before the end. With a
    // reservation of 0x601000, the size the dump test expects for Medium, that is 0x502000, and
    // 0xFF000 bytes stay unmapped.
    source->getRegion(before - chunk->used + (left - megabyte) + page - sizeof(MemoryRegion), MR_BASICBLOCK, false, 0,
                      nullptr);
    before = header->mapped;
    // Only a few bytes are missing, but another full megabyte would run past the reservation:
    // 0x502000 + 0x100000 is 0x602000, more than 0x601000. The mapping therefore grows by the
    // needed page alone.
    source->getRegion(before - chunk->used + 0x10, MR_BASICBLOCK, false, 0, nullptr);
    std::printf("%d %d", header->mapped == ((chunk->used + page - 1) & ~(page - 1)),
                header->mapped < before + megabyte);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 1 0 1 1 1 1 1");
}

TEST_F(MemorySourceTest, ASmallChunkMapsAMegabyteAndItsFirstRequestThenExactlyTheMissingBytes) {
  auto outcome = runInChild([] {
    installTestCallerContext();
    MAP_MSC_REGIONS_ON_DEMAND = true;
    MemorySource* source = MemorySource::create(MSK_SMALL, 0);
    MemorySourceChunk* first = source->currentChunk;
    // The header page and the source's own region, and a megabyte.
    std::printf("%llx ", (unsigned long long)first->mapping()->mapped);
    // Less than a megabyte of the reservation is left unmapped: only the missing bytes.
    source->getRegion(0x1F0000, MR_BASICBLOCK, false, 0, nullptr);
    // The mapped size must equal the used size rounded up to a page. A full megabyte step would
    // have given a larger value.
    std::printf("%d ", first->mapping()->mapped == ((first->used + page - 1) & ~(page - 1)));
    // A new chunk: its header page, the region header and 0x30000 bytes, and a megabyte.
    source->getRegion(0x30000, MR_BASICBLOCK, false, 0, nullptr);
    // The request no longer fits into what the first chunk has left, so a second chunk becomes
    // current. Header page, region header and 0x30000 bytes round up to 0x32000, and the extra
    // megabyte makes 0x132000.
    std::printf("%u %llx", source->chunkCount(), (unsigned long long)source->currentChunk->mapping()->mapped);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "102000 1 2 132000");
}

TEST_F(MemorySourceTest, AFullChunkIsRetiredAndItsGivenBackPagesStayWithWhoeverMapsThemNext) {
  for (bool onDemand : {false, true}) {
    auto outcome = runInChild([onDemand] {
      installTestCallerContext();
      MAP_MSC_REGIONS_ON_DEMAND = onDemand;
      MemorySource* source = MemorySource::create(MSK_SMALL, 0);
      MemorySourceChunk* first = source->currentChunk;
      source->getRegion(0x80000, MR_BASICBLOCK, false, 0, nullptr);
      // The used part rounded up to whole pages is what the retired chunk must keep. It is
      // computed before the next request, which triggers the retirement.
      const std::uint64_t keep = (first->used + page - 1) & ~(page - 1);
      const std::uint64_t reservedBefore = first->mapping()->reserved;
      source->getRegion(0x1C0000, MR_BASICBLOCK, false, 0, nullptr);  // does not fit any more
      // The base address is saved now because the mapping header is unmapped by releaseAll below.
      const std::uint64_t base = addressOf(first->mapping());
      // Retiring a chunk lowers both sizes in its header to the kept part and unmaps the tail.
      // This holds whether the chunk was mapped in full or on demand.
      std::printf("%d %d %d %d %d ", source->currentChunk != first, first->mapping()->reserved == keep,
                  first->mapping()->mapped == keep, isMapped(base + keep - 1), isMapped(base + keep));
      // The source's total has to shrink with the retired chunk, so that it counts the kept part
      // and not the original reservation.
      std::printf("%d ", source->totalReserved == keep + source->currentChunk->mapping()->reserved);
      (void)reservedBefore;
      // Someone else maps in the given-back range; releasing the source leaves it alone.
      char* other = static_cast<char*>(mmap(reinterpret_cast<void*>(base + keep + page), page, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
      std::strcpy(other, "still here");
      // The release has to go by the reduced size in the header. With the original size it would
      // unmap the foreign page too, and reading its text afterwards would fault.
      source->releaseAll();
      std::printf("%d %d %s", isMapped(base), isMapped(base + keep + page), other);
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "1 1 1 1 0 1 0 1 still here") << "on demand " << onDemand;
  }
}

TEST_F(MemorySourceTest, AlignedRequestsPutTheDataMinusThePrefixOnAPageBoundary) {
  MemorySource* source = MemorySource::create(MSK_SMALL, 0);
  for (std::size_t prefix : {0, 8, 88, 1000}) {
    source->getRegion(24, MR_POOLITEM, false, 0, nullptr);  // leave the free byte unaligned
    MemoryRegion* region = source->getRegion(100, MR_POOLITEM, true, prefix, nullptr);
    // Nothing has been carved yet, so used covers just the region's own header and data is where
    // the first carve would start.
    const std::uint64_t data = addressOf(region) + region->used;
    // The prefix lies after the start of the data: with prefix 88 the data starts at page offset
    // 4096 - 88 = 4008, and the byte at data + 88 is on the boundary.
    EXPECT_EQ((data + prefix) % page, 0u) << prefix;
    // The gap that alignment needs must not be taken out of the requested 100 bytes.
    EXPECT_GE(region->size - region->used, 100u) << prefix;
  }
  source->releaseAll();
}

// Runs a blr written at the start of a region's free part, through a function descriptor.
void runBlrIn(MemoryRegion* region) {
  std::uint32_t* instruction = static_cast<std::uint32_t*>(region->carve(4));
  *instruction = 0x4e800020;
  // The instruction was stored through the data cache. PowerPC does not keep the instruction cache
  // coherent with it, so the processor could fetch stale bytes without this step.
  __builtin___clear_cache(reinterpret_cast<char*>(instruction), reinterpret_cast<char*>(instruction + 1));
  // Under this calling convention a function pointer is the address of a descriptor holding the
  // entry address, the TOC pointer and an environment pointer. A lone blr uses neither of the last
  // two, so both can be null.
  void* descriptor[3] = {instruction, nullptr, nullptr};
  // This emits no instruction, but it tells the compiler that the array is read through its
  // address. Without it the stores into descriptor could be dropped or moved past the call.
  asm volatile("" : : "r"(descriptor) : "memory");
  reinterpret_cast<void (*)()>(descriptor)();
}

TEST_F(MemorySourceTest, TargetCodeRegionsAreExecutableAndOthersAreNot) {
  MemorySource* source = MemorySource::create(MSK_SMALL, 0);
  source->getRegion(3 * page, MR_BASICBLOCK, false, 0, nullptr);
  // Execute permission is given by page. Two pages of data keep the start of this region, where
  // the blr goes, off the page on which the following code region begins.
  MemoryRegion* data = source->getRegion(2 * page, MR_BASICBLOCK, false, 0, nullptr);
  MemoryRegion* code = source->getRegion(64, MR_BBTARGETCODE, false, 0, nullptr);
  MemoryRegion* groupCode = source->getRegion(64, MR_GBTARGETCODE, false, 0, nullptr);
  runBlrIn(code);
  runBlrIn(groupCode);
  // The jump into the data region runs in a death-test child, so the fault leaves the parent and
  // its source intact.
  EXPECT_EXIT(runBlrIn(data), ::testing::KilledBySignal(SIGSEGV), "");
  source->releaseAll();
}

TEST_F(MemorySourceTest, RegionsOfInvalidTypesEndTheProcess) {
  for (std::uint32_t type : {0u, 21u}) {
    // The source is created inside the child as well, so the parent has nothing to release.
    EXPECT_EXIT(
        {
          MemorySource* source = MemorySource::create(MSK_SMALL, 0);
          source->getRegion(64, static_cast<MemoryRegionType>(type), false, 0, nullptr);
        },
        ::testing::ExitedWithCode(1), "MemoryRegion created with invalid type " + std::to_string(type));
  }
}

// A source with an owner, two chunks of regions, cleared.
TEST_F(MemorySourceTest, ClearKeepsTheOwnerAndAFreshRegionListInOneZeroedChunk) {
  // This source holds two regions that clear must keep: the source's own and the owner's, from
  // which memorySourceOf finds the way back to the source.
  auto* owner = static_cast<char*>(newInOwnMemorySource(64, MSK_SMALL, 0));
  MemorySource* source = memorySourceOf(owner);
  std::memset(owner, 0x5A, 64);
  MemorySourceChunk* first = source->firstChunk();
  MemoryRegion* early = source->getRegion(0x1000, MR_ENTRY, false, 0, nullptr);
  // The fill makes leftovers visible: a clear that merely reset the offsets would leave 0xEE
  // behind.
  std::memset(early->carve(0x1000), 0xEE, 0x1000);
  source->getRegion(0x200000, MR_EXIT, false, 0, nullptr);  // into a second chunk
  ASSERT_EQ(source->chunkCount(), 2u);

  source->clear();
  EXPECT_EQ(source->chunkCount(), 1u);
  EXPECT_EQ(source->currentChunk, first);
  EXPECT_EQ(source->lastChunk, first);
  // The total has to drop the second chunk, or it would drift upward with each clear.
  EXPECT_EQ(source->totalReserved, first->mapping()->reserved);
  EXPECT_EQ(memorySourceOf(owner), source);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(owner[i], 0x5A);
  // The check starts at the region header itself, so the old header has to be zeroed together with
  // its data.
  for (std::size_t i = 0; i < 0x1000; ++i) ASSERT_EQ(reinterpret_cast<char*>(early)[i], 0) << i;

  // The next region follows the owner; two fresh regions are listed once each and keep
  // their data.
  MemoryRegion* a = source->getRegion(100, MR_ENTRY, false, 0, nullptr);
  // The new region begins exactly at headerSize as it stood after the clear, so no gap is left
  // behind the kept regions.
  EXPECT_EQ(addressOf(a), addressOf(first->mapping()) + first->mapping()->headerSize);
  MemoryRegion* b = source->getRegion(200, MR_EXIT, false, 0, nullptr);
  std::memset(a->carve(100), 0xA1, 100);
  std::memset(b->carve(200), 0xB2, 200);

  char* text = nullptr;
  std::size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  source->dump(stream);
  std::fclose(stream);
  const std::string dumped(text, length);
  std::free(text);
  auto count = [&dumped](const std::string& word) {
    int n = 0;
    for (std::size_t at = dumped.find(word); at != std::string::npos; at = dumped.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("MEMORYSOURCEREGION"), 4) << dumped;  // the source, the owner, a and b
  // The trailing space matches the padding of the name column and keeps a longer name that merely
  // begins with the same word from counting.
  EXPECT_EQ(count("ENTRY "), 1) << dumped;
  EXPECT_EQ(count("EXIT "), 1) << dumped;
  // Carved bytes end at used, which is counted from the start of the region, so the last 100 bytes
  // before it are the ones filled above.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(static_cast<unsigned char>(reinterpret_cast<char*>(a)[a->used - 100 + i]), 0xA1);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(static_cast<unsigned char>(reinterpret_cast<char*>(b)[b->used - 200 + i]), 0xB2);
  deleteInOwnMemorySource(owner);
}

TEST_F(MemorySourceTest, TheDumpListsTheSourceItsRegionsAndItsByteCounts) {
  MemorySource* source = MemorySource::create(MSK_MEDIUM, 0);
  MemoryRegion* region = source->getRegion(0x100, MR_GBTARGETCODE_DATASTRUCT, false, 0, nullptr);
  // Carving part of the region makes used and size differ, so swapped columns or totals would
  // show.
  region->carve(0x40);
  // The source object lives in the first region of its own first chunk, which is why the dump has
  // a line for it.
  MemoryRegion* sourceRegion = source->firstChunk()->regionAt(source->firstChunk()->firstRegion);

  char* text = nullptr;
  std::size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  source->dump(stream);
  std::fclose(stream);
  const std::string dumped(text, length);
  std::free(text);

  // Builds the expected line from the region's live fields, since addresses change between runs.
  // Size and used are printed as pointers, and the percentage is used over size, both including
  // the region header.
  auto line = [](const char* name, MemoryRegion* r) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "\t\tMEMORYSOURCEREGION\t%-20s\t%p\t%p\t%p\t%p\t%2.2f%%\n", name,
                  static_cast<void*>(r), static_cast<void*>(r->end()), reinterpret_cast<void*>(r->size),
                  reinterpret_cast<void*>(r->used), 100.0 * r->used / r->size);
    return std::string(buffer);
  };
  char head[64];
  std::snprintf(head, sizeof head, "\tMEMORYSOURCE\t%p\tMedium\n", static_cast<void*>(source));
  char totals[128];
  // Used and allocated bytes are sums over the regions, without the chunk's mapping header. The
  // reserved figure is the size of the whole chunk.
  std::snprintf(totals, sizeof totals, "\tBYTES USED\t%ld\n\tBYTES ALLOC'D\t%ld\n\tBYTES RESV'D\t%ld\n",
                static_cast<long>(sourceRegion->used + region->used),
                static_cast<long>(sourceRegion->size + region->size), static_cast<long>(0x601000));
  EXPECT_EQ(dumped,
            std::string(head) + line("MEMORYSOURCE", sourceRegion) + line("GBTARGETCODE_DATASTRUCT", region) + totals);
  source->releaseAll();
}

TEST_F(MemorySourceTest, ReleaseAllUnmapsEveryChunk) {
  MemorySource* source = MemorySource::create(MSK_XSMALL, 0);
  std::vector<std::uint64_t> chunks;
  // Above the XSmall threshold of 1 KB: a dedicated chunk whenever the current one is full.
  for (int i = 0; i < 3; ++i) source->getRegion(0x7F000, MR_BASICBLOCK, false, 0, nullptr);
  // The first request leaves less than 0x1000 bytes in the 0x81000-byte chunk, so this one and the
  // two before it each get a chunk of their own, which makes four.
  source->getRegion(0x2000, MR_BASICBLOCK, false, 0, nullptr);
  EXPECT_EQ(source->chunkCount(), 4u);  // the first holds the first request
  MemorySourceChunk* chunk = source->firstChunk();
  for (;; chunk = chunk->next) {
    // The addresses are collected before the release because the links between the chunks lie in
    // the memory that is about to go.
    chunks.push_back(addressOf(chunk->mapping()));
    // The last chunk is recognised before its next link is followed.
    if (chunk->isLast()) break;
  }
  source->releaseAll();
  for (std::uint64_t address : chunks) EXPECT_FALSE(isMapped(address)) << std::hex << address;
}

TEST_F(MemorySourceTest, FailuresOfChunksAndRegionsEndTheProcess) {
  struct Case {
    const char* what;
    void (*body)();
    const char* message;
  };
  // Each body breaks one step and must end the process with a message naming it. The last two rows
  // make the same request, larger than a Medium chunk, and look for different parts of its report.
  const Case cases[] = {
      {"a fixed address that is taken",
       [] {
         // Without MAP_FIXED the address is just a hint. Passing on the address actually returned
         // makes the collision certain wherever the page landed.
         void* taken =
             mmap(reinterpret_cast<void*>(0x9800000000ull), page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         MemorySource::create(MSK_SMALL, reinterpret_cast<std::uintptr_t>(taken));
       },
       "Could not create new MemorySourceChunk"},
      {"a chunk that cannot be unmapped",
       [] {
         MemorySource* source = MemorySource::create(MSK_SMALL, 0);
         // munmap refuses a length of zero, so the release of this chunk fails.
         source->firstChunk()->mapping()->reserved = 0;
         source->releaseAll();
       },
       "Could not delete MemorySourceChunk"},
      {"target code that cannot be made executable",
       [] {
         MAP_MSC_REGIONS_ON_DEMAND = true;
         MemorySource* source = MemorySource::create(MSK_SMALL, 0);
         MemorySourceChunk::MappingHeader* header = source->firstChunk()->mapping();
         header->mapped = header->reserved;  // claims pages that are not mapped
         // 0x180000 bytes reach beyond the pages really mapped. Because the header claims
         // otherwise nothing more is mapped, and the change of protection hits missing pages.
         source->getRegion(0x180000, MR_BBTARGETCODE, false, 0, nullptr);
       },
       "MemorySourceChunk:getRegion unable to mark target code executable"},
      {"a request that no fresh chunk holds",
       [] { MemorySource::create(MSK_MEDIUM, 0)->getRegion(0x700000, MR_BASICBLOCK, false, 0, nullptr); },
       "'MemoryRegion* MemorySource::getRegion(size_t, MemoryRegionType, bool, size_t, ThreadContext*)' Line:"},
      {"the same", [] { MemorySource::create(MSK_MEDIUM, 0)->getRegion(0x700000, MR_BASICBLOCK, false, 0, nullptr); },
       "Failed to allocate memory"},
  };
  for (const Case& c : cases) {
    auto outcome = runInChild([&c] {
      installTestCallerContext();
      c.body();
    });
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.what << ": " << outcome.err;
  }
}

}  // namespace

namespace {

// Setting the switch from a configuration file is reported as handled but changes nothing. That
// attempt comes first, while the value is still false, because afterwards its lack of effect could
// not be seen.
TEST(MemorySourceSwitchTest, OnDemandMappingIsSetOnlyByTheShippedDefaults) {
  ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_CODE_MANAGER);
  ASSERT_NE(handler, nullptr);
  MAP_MSC_REGIONS_ON_DEMAND = false;
  EXPECT_EQ(handler->set("MAP_MSC_REGIONS_ON_DEMAND", "Y", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
  EXPECT_FALSE(MAP_MSC_REGIONS_ON_DEMAND);
  EXPECT_EQ(handler->set("MAP_MSC_REGIONS_ON_DEMAND", "Y", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED);
  EXPECT_TRUE(MAP_MSC_REGIONS_ON_DEMAND);
  // This test has no fixture to reset the switch, so it puts the global back itself.
  MAP_MSC_REGIONS_ON_DEMAND = false;
}

}  // namespace
