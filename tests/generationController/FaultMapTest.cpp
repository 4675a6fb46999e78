#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "generationController/common/FaultMapFormat.h"
#include "generationController/common/TargetCodeFaultMapper.h"
#include "codeGenerator/common/RegisterAllocator.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/TargetCodeBuffer.h"
#include "translationDataManager/memory/MemoryRegion.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t AREA_BYTES = 1 << 18;
constexpr std::size_t HEADER_BYTES = 64;

// One code region registered with the store mapper, as a code store's region is: translated
// code, each block followed by its end marker and its map, is written into it.
class CodeRegion {
 public:
  explicit CodeRegion(std::size_t bytes = AREA_BYTES) : memory(static_cast<std::uint8_t*>(aligned_alloc(16, bytes))) {
    std::memset(memory, 0, bytes);
    region = new (memory) MemoryRegion(MR_BBTARGETCODE, HEADER_BYTES, bytes);
    TargetCodeStoreMapper::addCodeRange(region);
    buffer = TargetCodeBuffer(memory + HEADER_BYTES, bytes - HEADER_BYTES);
  }
  ~CodeRegion() {
    TargetCodeStoreMapper::removeCodeRange(reinterpret_cast<TargetAddress>(memory));
    std::free(memory);
  }
  CodeRegion(const CodeRegion&) = delete;
  CodeRegion& operator=(const CodeRegion&) = delete;

  std::uint8_t* memory;
  MemoryRegion* region;
  TargetCodeBuffer buffer;
};

// One entry of a block's map as a test plans it.
struct Planned {
  TargetAddress target;
  std::uint64_t tag;
  std::uint32_t address;
  std::uint16_t mapId;
};

// The mapper under the options of full precision, with register maps, put back afterwards.
class FaultMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = generationOptions;
    savedSwapMode = swapMode;
    swapMode = SWAP_MODE_NATURAL;
    generationOptions.preciseCodeOptions[11] = 1;
    generationOptions.preciseCodeOptions[12] = 1;
    generationOptions.peCodeReduction = 0;
  }
  void TearDown() override {
    generationOptions = saved;
    swapMode = savedSwapMode;
  }

  // Generates a block: `words` instruction words at the buffer's position, the planned
  // entries recorded as fault points of code of no node (map ids set afterwards), the end
  // marker and the map with `maps` as its register maps.
  TargetAddress writeBlock(TargetCodeFaultMapper* mapper, TargetCodeBuffer* buffer, BasicBlock* block,
                           std::uint32_t words, const std::vector<Planned>& planned,
                           const std::vector<std::vector<SubjectToRegisterMap>>& maps = {}) {
    const TargetAddress start = buffer->position();
    mapper->beginBlock(start, block, false);
    mapper->blockStarted(start, block->compatibilityTag.value(), block->subjectAddress.get());
    for (std::uint32_t i = 0; i < words; ++i) buffer->emit(0x60000000);  // nop
    generationOptions.peCodeReduction = 0;
    for (const Planned& entry : planned) {
      mapper->setCurrentState(entry.tag, entry.address);
      mapper->recordFaultPoint(entry.target, 0, 0, 0);
    }
    mapper->blockEnded();
    setMapIds(mapper, planned);
    generationOptions.peCodeReduction = maps.empty() ? 0 : 1;
    for (const auto& map : maps) {
      for (const SubjectToRegisterMap& record : map) mapper->mapRecords.append(new SubjectToRegisterMap(record));
      mapper->mapRecords.append(new SubjectToRegisterMap{0, FaultMapFormat::MAP_END_TYPE, {0, 0}});
    }
    buffer->emit(0xfcfffffc);
    mapper->blockCompleted(buffer);
    return start;
  }

  // The map ids of the recorded entries: those of the planned ones that stay (the second of
  // two at one target).
  static void setMapIds(TargetCodeFaultMapper* mapper, const std::vector<Planned>& planned) {
    const std::vector<Planned> kept = keptOf(planned);
    std::uint32_t i = 0;
    for (auto* chunk = mapper->firstChunk; chunk != nullptr; chunk = chunk->next)
      for (std::uint32_t k = 0; k < TargetCodeFaultMapper::CHUNK_ENTRIES && i < mapper->entryCount; ++k, ++i)
        if (i < kept.size()) chunk->entries[k].mapId = kept[i].mapId;
  }

  static std::vector<Planned> keptOf(const std::vector<Planned>& planned) {
    std::vector<Planned> kept;
    for (const Planned& entry : planned) {
      if (!kept.empty() && kept.back().target == entry.target)
        kept.back() = entry;
      else
        kept.push_back(entry);
    }
    return kept;
  }

  GenerationOptions saved;
  std::uint32_t savedSwapMode = SWAP_MODE_NATURAL;
};

Bytes bytesBetween(TargetAddress from, TargetAddress to) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(from), reinterpret_cast<const std::uint8_t*>(to));
}

Bytes bigEndian(std::uint64_t value, unsigned count) {
  Bytes bytes;
  for (unsigned i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * (count - 1 - i))));
  return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(FaultMapTest, TheFormatOfEntriesTagChangesAndRegisterMaps) {
  // The header forms and the register-map stream, one row each.
  const struct {
    const char* what;
    std::uint64_t offset;
    std::uint32_t delta;
    Bytes header;
  } headers[] = {
      {"16 bytes on, address delta 3", 16, 3, {0x41, 0x0c}},
      {"4 bytes on, same address", 4, 0, {0x10}},
      {"offset 2^20", 1u << 20, 0, Bytes{0x0f} + bigEndian(1u << 20, 8) + bigEndian(0, 4)},
      {"largest of form 2", 0xffc, 0x3ff, {0xf2, 0xff, 0xff}},
      {"form 3", 0x7fffc, 1, {0xcb, 0xff, 0xff, 0x00, 0x00}},
  };
  for (const auto& row : headers) {
    std::uint8_t out[FaultMapFormat::MAX_HEADER_BYTES];
    const unsigned length = FaultMapFormat::encodeEntryHeader(row.offset, row.delta, out);
    EXPECT_EQ(Bytes(out, out + length), row.header) << row.what;
    std::uint64_t offset;
    std::uint32_t delta;
    EXPECT_EQ(FaultMapFormat::decodeEntryHeader(out, &offset, &delta), length) << row.what;
    EXPECT_EQ(offset, row.offset) << row.what;
    EXPECT_EQ(delta, row.delta) << row.what;
  }
  const struct {
    std::uint32_t value;
    Bytes stream;
  } values[] = {{36, {0xa4}}, {64, {0x40, 0x80}}, {4100, {0x04, 0xa0}}, {0xffffffff, {0xff}}, {0xffffffc0, {0xc0}}};
  for (const auto& row : values) {
    std::uint8_t out[FaultMapFormat::MAX_STREAM_BYTES];
    const unsigned length = FaultMapFormat::encodeStreamValue(row.value, out);
    EXPECT_EQ(Bytes(out, out + length), row.stream) << row.value;
    std::uint32_t back = 0;
    EXPECT_EQ(FaultMapFormat::decodeStreamValue(out, length, &back), length);
    EXPECT_EQ(back, row.value);
  }

  // A block's map as written: a tag change of bit 7 adds 0xc1 0x01 after the map id and
  // sets bit 0 of the offset; the register maps follow the terminator.
  CodeRegion code;
  TargetCodeFaultMapper mapper;
  BasicBlock block(0x8048000);
  const std::uint64_t tag = block.compatibilityTag.value();
  const TargetAddress start = code.buffer.position();
  const std::vector<Planned> planned = {{start + 16, tag, 0x8048003, 0},
                                        {start + 20, tag, 0x8048003, 0},
                                        {start + 24, tag ^ 0x80, 0x8048003, 1},
                                        {start + 24 + (1u << 20), tag ^ 0x80, 0x8048003, 1}};
  writeBlock(&mapper, &code.buffer, &block, 8, planned, {{}, {{REG_EAX, 36, {4100, 0}}}});
  EXPECT_TRUE(code.buffer.ok);
  const TargetAddress marker = start + 8 * 4 + 4;
  const Bytes expected = bigEndian(0xfefffffe, 4) + bigEndian(reinterpret_cast<std::uint64_t>(&block), 8) +
                         bigEndian(start, 8) + Bytes{0x41, 0x0c, 0, 0} + Bytes{0x10, 0, 0} +
                         Bytes{0x14, 0, 1, 0xc1, 0x01} + Bytes{0x0f} + bigEndian(1u << 20, 8) + bigEndian(0, 4) +
                         Bytes{0, 1} + bigEndian(0xffffffff, 4) + Bytes{0x40, 0x80} +
                         Bytes{0xa4, 0x80 | REG_EAX, 0x04, 0xa0, 0x40, 0x80};
  EXPECT_EQ(bytesBetween(marker, marker + expected.size()), expected);
  EXPECT_EQ(code.buffer.position() % 4, 0u);
}

// Random blocks written and read back: every entry is found with its state, its register map
// rectifies the register file, and addresses between fault points find nothing.
TEST_F(FaultMapTest, RandomMapsComeBackEqual) {
  std::mt19937 random(98);
  CodeRegion code(1 << 23);
  ThreadContext* thread = new ThreadContext();
  thread->initialise();
  ExceptionState host;
  std::memset(static_cast<ucontext_t*>(&host), 0, sizeof(ucontext_t));
  for (unsigned r = 0; r < 32; ++r) host.uc_mcontext.gp_regs[r] = 0x1000 + r;
  host.uc_mcontext.gp_regs[ExceptionState::COUNT_REGISTER] = 0x777;
  std::vector<BasicBlock*> blocks;
  for (unsigned round = 0; round < 40; ++round) {
    TargetCodeFaultMapper mapper;
    auto* block = new BasicBlock(0x8000000 + round * 0x100);
    blocks.push_back(block);
    block->compatibilityTag = X86CompatibilityTag(random() | std::uint64_t{random()} << 32);
    const TargetAddress start = code.buffer.position();
    const std::uint32_t count = round == 0 ? 0 : random() % 60;
    const std::uint32_t mapCount = 1 + random() % 4;
    std::vector<Planned> planned;
    TargetAddress target = start;
    std::uint32_t address = block->subjectAddress.get();
    std::uint64_t tag = block->compatibilityTag.value();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t step = random() % 8;
      // Steps of every header form, now and then none (the second entry at a target wins);
      // the long form's step in a few blocks only.
      if (step == 0) {
      } else if (step < 6) {
        target += 4 * (random() % 8);
      } else if (step == 6 || round % 10 != 1 || i != 5) {
        target += 4 * (random() % 0x800);
      } else {
        target += 4 * (0x20000 + random() % 0x100);
      }
      if (random() % 3 == 0) address += random() % 8;
      if (random() % 5 == 0) address -= random();
      if (random() % 4 == 0) tag ^= std::uint64_t{1} << (random() % 64);
      if (random() % 10 == 0) tag ^= std::uint64_t{random()} << 20;
      planned.push_back({target, tag, address, static_cast<std::uint16_t>(random() % mapCount)});
    }
    std::vector<std::vector<SubjectToRegisterMap>> maps(mapCount);
    for (auto& map : maps)
      for (std::uint32_t r = random() % 4; r > 0; --r) {
        const auto reg = static_cast<std::uint32_t>(REG_EAX + random() % 8);
        switch (random() % 4) {
          case 0:
            map.push_back({reg, 17, {static_cast<std::uint32_t>(random()), 0}});
            break;
          case 1:
            map.push_back({reg, 36, {static_cast<std::uint32_t>(random() % 32), 0}});
            break;
          case 2:
            map.push_back({reg, 53, {104, static_cast<std::uint32_t>(random())}});
            break;
          default:
            map.push_back({reg, 36, {4096 + REG_TEMP1, 0}});
        }
      }
    const std::uint32_t words = static_cast<std::uint32_t>((target - start) / 4 + 2);
    writeBlock(&mapper, &code.buffer, block, words, planned, maps);
    ASSERT_TRUE(code.buffer.ok) << round;

    // What the reader must find: a block without fault points has one entry at its start;
    // of two entries at one target the second stays.
    std::vector<Planned> kept = keptOf(planned);
    if (kept.empty()) kept.push_back({start, block->compatibilityTag.value(), block->subjectAddress.get(), 0});
    DecodedFaultMap map;
    for (const Planned& entry : kept) {
      ASSERT_TRUE(TargetCodeFaultMapper::isFaultPoint(entry.target, &map)) << round;
      for (std::uint32_t id = 0; id < 8; ++id) writeRegisterWord(thread->registers, REG_EAX + id, 0xdead0000 + id);
      // A spill slot holds 64 bits: the low word is the second.
      writeRegisterWord(thread->registers, REG_TEMP1, 0);
      writeRegisterWord(thread->registers, REG_TEMP1 + 1, 0x5151);
      host.setNip(entry.target);
      const SubjectExecutionState state = TargetCodeFaultMapper::mapFaultToSubject(thread, &host, &map, nullptr);
      EXPECT_EQ(state.tag.value(), entry.tag) << round;
      EXPECT_EQ(state.address, entry.address) << round;
      std::uint32_t expected[8];
      for (std::uint32_t id = 0; id < 8; ++id) expected[id] = 0xdead0000 + id;
      if (entry.mapId < maps.size()) {
        for (const SubjectToRegisterMap& record : maps[entry.mapId]) {
          const std::uint32_t location = record.immediates[0];
          const std::uint32_t value = location == 104                ? 0x777
                                      : location >= 4096 ? 0x5151
                                                         : 0x1000 + location;
          expected[record.reg - REG_EAX] = record.type == 17   ? record.immediates[0]
                                           : record.type == 53 ? value + record.immediates[1]
                                                               : value;
        }
      }
      for (std::uint32_t id = 0; id < 8; ++id)
        EXPECT_EQ(readRegisterWord(thread->registers, REG_EAX + id), expected[id]) << round << " reg " << id;
    }
    // Between two fault points nothing is found: no fault point, tag 0 and address 0.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
      if (kept[i + 1].target - kept[i].target < 8) continue;
      const TargetAddress between = kept[i].target + 4;
      EXPECT_FALSE(TargetCodeFaultMapper::isFaultPoint(between, &map)) << round;
      host.setNip(between);
      const SubjectExecutionState state = TargetCodeFaultMapper::mapFaultToSubject(thread, &host, &map, nullptr);
      EXPECT_EQ(state.tag.value(), 0u);
      EXPECT_EQ(state.address, 0u);
    }
  }
  delete thread;
  for (BasicBlock* block : blocks) delete block;
}

// More than 2000 fault points: a lookup outside the window the last one left decodes the map
// again, both after a window that wrapped and after one that filled from the block's start.
TEST_F(FaultMapTest, ABlockOfMoreThanTwoThousandFaultPointsDecodesAgain) {
  CodeRegion code;
  TargetCodeFaultMapper mapper;
  BasicBlock block(0x9000000);
  const std::uint64_t tag = block.compatibilityTag.value();
  const TargetAddress start = code.buffer.position();
  std::vector<Planned> planned;
  for (std::uint32_t i = 0; i < 5000; ++i) planned.push_back({start + 4 * i, tag, 0x9000000 + i, 0});
  writeBlock(&mapper, &code.buffer, &block, 5001, planned);
  ASSERT_TRUE(code.buffer.ok);
  DecodedFaultMap map;
  const std::uint32_t order[] = {0, 4999, 2500, 10, 1999, 2000, 4000, 3};
  for (std::uint32_t i : order) EXPECT_TRUE(TargetCodeFaultMapper::isFaultPoint(start + 4 * i, &map)) << i;
  ThreadContext* thread = new ThreadContext();
  thread->initialise();
  ExceptionState host;
  std::memset(static_cast<ucontext_t*>(&host), 0, sizeof(ucontext_t));
  for (std::uint32_t i : {4999u, 1u, 3333u}) {
    host.setNip(start + 4 * i);
    EXPECT_EQ(TargetCodeFaultMapper::mapFaultToSubject(thread, &host, &map, nullptr).address, 0x9000000 + i);
  }
  delete thread;
}

// The map of a block too big for its buffer by one byte: the buffer ends invalid, and
// nothing lies written past its end.
TEST_F(FaultMapTest, ABufferOneByteTooSmallEndsInvalidWithNothingWrittenPastIt) {
  BasicBlock block(0x8049000);
  const std::uint64_t tag = block.compatibilityTag.value();
  auto plan = [&](TargetAddress start) {
    return std::vector<Planned>{{start + 4, tag, 0x8049001, 0}, {start + 8, tag ^ 3, 0x8049002, 1},
                                {start + (1u << 21), tag, 0x8049003, 0}};
  };
  const std::vector<std::vector<SubjectToRegisterMap>> maps = {{{REG_EAX, 17, {0x12345678, 0}}}, {}};
  std::size_t needed;
  {
    CodeRegion code(1 << 23);
    TargetCodeFaultMapper mapper;
    const TargetAddress start = code.buffer.position();
    writeBlock(&mapper, &code.buffer, &block, 4, plan(start), maps);
    ASSERT_TRUE(code.buffer.ok);
    needed = code.buffer.position() - start;
  }
  for (std::size_t size : {needed, needed - 1, needed - 3, needed - 30}) {
    std::vector<std::uint8_t> area(size + 64, 0xee);
    TargetCodeBuffer buffer(area.data(), size);
    TargetCodeFaultMapper mapper;
    const TargetAddress start = buffer.position();
    writeBlock(&mapper, &buffer, &block, 4, plan(start), maps);
    EXPECT_EQ(buffer.ok, size == needed) << size;
    for (std::size_t i = size; i < area.size(); ++i) ASSERT_EQ(area[i], 0xee) << size << " at " << i;
  }
}

// A block translated without a map (partition-manager mode 0) that ends its code region: the
// search for a marker stops at the region's end, and the fault is no fault point. A block
// without a map before a block with one is not mistaken for the later block.
TEST_F(FaultMapTest, ABlockWithoutAMapFindsNoneUpToItsRegionsEnd) {
  BasicBlock mapped(0x804a000), unmapped(0x804b000);
  CodeRegion code(4096);
  const TargetAddress first = code.buffer.position();
  generationOptions.preciseCodeOptions[11] = 0;
  generationOptions.preciseCodeOptions[12] = 0;
  TargetCodeFaultMapper mapper;
  writeBlock(&mapper, &code.buffer, &unmapped, 8, {});
  generationOptions.preciseCodeOptions[11] = 1;
  generationOptions.preciseCodeOptions[12] = 1;
  const TargetAddress second = code.buffer.position();
  writeBlock(&mapper, &code.buffer, &mapped, 8, {{second + 8, mapped.compatibilityTag.value(), 0x804a002, 0}});
  generationOptions.preciseCodeOptions[11] = 0;
  const TargetAddress last = code.buffer.position();
  while (code.buffer.position() < code.buffer.end) code.buffer.emit(0x60000000);
  ASSERT_TRUE(code.buffer.ok);

  ThreadContext* thread = new ThreadContext();
  thread->initialise();
  ExceptionState host;
  std::memset(static_cast<ucontext_t*>(&host), 0, sizeof(ucontext_t));
  for (TargetAddress nip : {first + 4, last, code.buffer.end - 4}) {
    DecodedFaultMap map;
    EXPECT_FALSE(TargetCodeFaultMapper::isFaultPoint(nip, &map));
    EXPECT_EQ(map.decoded, 0);
    host.setNip(nip);
    const SubjectExecutionState state = TargetCodeFaultMapper::mapFaultToSubject(thread, &host, &map, nullptr);
    EXPECT_EQ(state.address, 0u);
    EXPECT_EQ(state.tag.value(), 0u);
  }
  DecodedFaultMap map;
  EXPECT_TRUE(TargetCodeFaultMapper::isFaultPoint(second + 8, &map));
  delete thread;
}

// A resolution runs in a host signal handler: it allocates nothing, also for entries with
// tag changes and register maps.
TEST_F(FaultMapTest, AResolutionAllocatesNothing) {
  CodeRegion code;
  TargetCodeFaultMapper mapper;
  BasicBlock block(0x804c000);
  const std::uint64_t tag = block.compatibilityTag.value();
  const TargetAddress start = code.buffer.position();
  std::vector<Planned> planned;
  for (std::uint32_t i = 0; i < 3000; ++i)
    planned.push_back({start + 8 * i, tag ^ (std::uint64_t{i % 7} << 40), 0x804c000 + i, static_cast<std::uint16_t>(i % 2)});
  writeBlock(&mapper, &code.buffer, &block, 24001, planned, {{{REG_ECX, 36, {104, 0}}}, {{REG_EDX, 17, {5, 0}}}});
  ThreadContext* thread = new ThreadContext();
  thread->initialise();
  ExceptionState host;
  std::memset(static_cast<ucontext_t*>(&host), 0, sizeof(ucontext_t));
  auto* map = new DecodedFaultMap();
  const struct mallinfo2 before = mallinfo2();
  for (std::uint32_t i : {2999u, 5u, 1500u, 2001u}) {
    host.setNip(start + 8 * i);
    EXPECT_EQ(TargetCodeFaultMapper::mapFaultToSubject(thread, &host, map, nullptr).address, 0x804c000 + i);
  }
  const struct mallinfo2 after = mallinfo2();
  EXPECT_EQ(after.uordblks, before.uordblks);
  EXPECT_EQ(after.hblks, before.hblks);
  delete map;
  delete thread;
}

// A node whose deferred-definition flag is set is a register definition of one of three
// types; any other is an internal error.
TEST_F(FaultMapTest, ADeferredDefinitionOfAnotherTypeIsAnInternalError) {
  generationOptions.peCodeReduction = 1;
  GenerationContext generation;
  generation.claimPages();
  Expression* none[4] = {};
  std::uint32_t values[12] = {7};
  auto* odd = constructNode<Const32Expr>(generation.ir->allocateNode(), none, values);
  odd->flags |= NodeFlag::CHAINED_HOOK;
  auto* fault = constructNode<Const32Expr>(generation.ir->allocateNode(), none, values);
  fault->flags |= NodeFlag::MAY_FAULT;
  GenerationOrder list;
  list.append(odd);
  list.append(fault);
  RegisterAllocator allocator;
  allocator.nodeList = &list;
  TargetCodeFaultMapper mapper;
  EXPECT_DEATH(mapper.recordRegisterMap(fault, &allocator), "Reached default case\\.");
}

}  // namespace
