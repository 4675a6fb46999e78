/*
 * Tests the conversion between separate flag words and an EFLAGS value, and the loading of segment
 * descriptors from the global and local tables. Direction is the one flag tested here that lives
 * in the compatibility tag and not in a register word, so packing and unpacking need both the
 * registers and the tag. A segment load picks a table entry by selector, writes that segment's
 * base and limit and adjusts its bits in the same tag. The segment fixture surrounds its tables
 * with junk entries and an inaccessible page to expose reads past their ends.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RegisterFileFixture.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

using EflagsTest = RegisterFileTest;

struct FlagWords {
  std::uint32_t of, sf, zf, af, pf, cf, id, ac;
  bool df;
};

void setFlagWords(std::uint32_t* registers, const FlagWords& w) {
  const std::uint32_t values[] = {w.of, w.sf, w.zf, w.af, w.pf, w.cf, w.id, w.ac};
  // Relies on the eight flag registers having consecutive numbers in exactly this order, starting
  // at REG_OF.
  for (unsigned i = 0; i < 8; ++i) writeRegisterWord(registers, REG_OF + i, values[i]);
}

// EFLAGS as a 32-bit x86 process in user mode reads them with PUSHF.
const struct {
  const char* what;
  FlagWords words;
  unsigned bitCount;
  // Bits 1 and 9, together 0x202, are set even with the flag words clear. After cmp, SF 0x80, AF
  // 0x10, PF 4 and CF 1 are added, which gives 0x297. At 16 bits the upper half is dropped, so
  // 0x240ed7 becomes 0xed7.
  std::uint32_t expected;
} PACK_CASES[] = {
    {"all clear", {0, 0, 0, 0, 0, 0, 0, 0, false}, 32, 0x202},
    {"after cmp $2 with eax 1", {0, 1, 0, 1, 1, 1, 0, 0, false}, 32, 0x297},
    {"after xor eax, eax", {0, 0, 1, 0, 1, 0, 0, 0, false}, 32, 0x246},
    {"after std and an overflow", {1, 0, 0, 0, 0, 0, 0, 0, true}, 32, 0xe02},
    {"everything set", {1, 1, 1, 1, 1, 1, 1, 1, true}, 32, 0x240ed7},
    {"everything set, 16 bits", {1, 1, 1, 1, 1, 1, 1, 1, true}, 16, 0xed7},
};

TEST_P(EflagsTest, PackBuildsKnownValues) {
  for (const auto& c : PACK_CASES) {
    setFlagWords(registers, c.words);
    std::uint64_t tag = c.words.df ? X86CompatibilityTag::DIRECTION : 0;
    EXPECT_EQ(packEflags(registers, tag, c.bitCount), c.expected) << c.what;
  }
}

TEST_P(EflagsTest, UnpackStoresTheMaskedFlags) {
  // With the flag words at 1, a write to a flag that was not selected would show as a changed
  // word.
  setFlagWords(registers, {1, 1, 1, 1, 1, 1, 1, 1, false});
  std::uint64_t tag = 0x80;
  // Only DF is selected: every flag word keeps its 1 and only tag bit 4 changes.
  unpackEflags(registers, &tag, 0x400, 0x400);
  EXPECT_EQ(tag, 0x80u | X86CompatibilityTag::DIRECTION);
  for (std::uint32_t id = REG_OF; id <= REG_AC; ++id) EXPECT_EQ(registers[id], stored(1)) << id;

  // A POPF of 0x297 with every flag selected, then PUSHF: the same value comes back.
  unpackEflags(registers, &tag, 0x297, 0x240fd5);
  // DF is selected by the mask but clear in 0x297, so the direction bit set a step earlier goes
  // away and the unrelated 0x80 stays.
  EXPECT_EQ(tag, 0x80u);
  EXPECT_EQ(registers[REG_CF], stored(1));
  EXPECT_EQ(registers[REG_ZF], stored(0));
  EXPECT_EQ(registers[REG_ID], stored(0));
  EXPECT_EQ(packEflags(registers, tag, 32), 0x297u);

  // ID and AC words change only when selected.
  unpackEflags(registers, &tag, 0x240000, 0x200000);
  EXPECT_EQ(registers[REG_ID], stored(1));
  // AC is set in the value 0x240000 but missing from the mask 0x200000, so its word keeps the 0
  // from the step before.
  EXPECT_EQ(registers[REG_AC], stored(0));
}

// Descriptors in the Linux user_desc form, in the subject's byte order.
struct Descriptor {
  // In order: entry number, base, limit, flags.
  std::uint32_t words[4];
};

Descriptor makeDescriptor(std::uint32_t number, std::uint32_t base, std::uint32_t limit, std::uint32_t flags) {
  return Descriptor{
      {__builtin_bswap32(number), __builtin_bswap32(base), __builtin_bswap32(limit), __builtin_bswap32(flags)}};
}

constexpr std::uint32_t SEG32 = 1;
// With this flag the limit counts 4096-byte pages: 0xfffff becomes 0xffffffff, which covers the
// whole 32-bit address space.
constexpr std::uint32_t PAGES = 0x10;

class SegmentTest : public RegisterFileTest {
 protected:
  void SetUp() override {
    RegisterFileTest::SetUp();
    for (Descriptor& d : gdt) d = makeDescriptor(0xee, 0xdeadbeef, 0x12345, SEG32);  // also beyond entry 31
    gdt[0] = makeDescriptor(0, 0x1000, 0x0ff, 0);
    gdt[4] = makeDescriptor(4, 0, 0xfffff, SEG32 | PAGES);
    gdt[5] = makeDescriptor(5, 0, 0xfffff, SEG32 | PAGES);
    gdt[7] = makeDescriptor(7, 0x00400000, 0xffff, 0);
    gdt[12] = makeDescriptor(12, 0x12345678, 0x2000, SEG32);
    writeRegister64(registers, REG_GDTR, reinterpret_cast<std::uint64_t>(gdt));

    // An LDT of 8192 entries that ends where an inaccessible page begins.
    long page = sysconf(_SC_PAGESIZE);
    // 8192 entries of 16 bytes make 0x20000 bytes, a whole number of pages for 4 KiB and 64 KiB
    // alike. The table therefore ends right at the protected page, and reading entry 8192 would
    // fault.
    ldtBytes = LDT_ENTRY_COUNT * sizeof(Descriptor);
    mapping = mmap(nullptr, ldtBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(0, mprotect(static_cast<char*>(mapping) + ldtBytes, page, PROT_NONE));
    mappingBytes = ldtBytes + page;
    ldt = static_cast<Descriptor*>(mapping);
    ldt[3] = makeDescriptor(3, 0x00010000, 0xfffff, SEG32 | PAGES);
    ldt[LDT_ENTRY_COUNT - 1] = makeDescriptor(8191, 0x7000, 0x10, SEG32);
    writeRegister64(registers, REG_LDTR, reinterpret_cast<std::uint64_t>(ldt));
  }
  void TearDown() override {
    // SetUp() may have stopped at its failed mmap, in which case there is nothing to unmap.
    if (mapping != MAP_FAILED) munmap(mapping, mappingBytes);
    RegisterFileTest::TearDown();
  }

  // Larger than the 32 entries a load may use, so a read of entry 32 would return 0xdeadbeef from
  // this array and be noticed.
  Descriptor gdt[40];
  Descriptor* ldt = nullptr;
  void* mapping = MAP_FAILED;
  std::size_t ldtBytes = 0;
  std::size_t mappingBytes = 0;
};

constexpr std::uint64_t B(unsigned bit) { return 1ull << bit; }

const struct {
  const char* what;
  unsigned segment;
  // The entry index starts at bit 3, bit 2 selects the local table, and the two lowest bits do not
  // affect the choice. So 0x63 is global entry 12 and (3 << 3) | 4 | 3 is local entry 3.
  std::uint32_t selector;
  std::uint64_t tagBefore;
  std::uint32_t base;
  std::uint32_t limit;
  // Bits 44 to 47 mark ES, CS, SS and DS as not flat, and bits 1 and 0 mark CS and SS as 16-bit.
  // An index past the end of its table loads base 0 and limit 0, yet the segment counts as not
  // flat because the limit is not 0xffffffff.
  std::uint64_t tagAfter;
} SEGMENT_CASES[] = {
    {"flat CS", X86_CS, 0x23, B(45) | B(1) | 0x80, 0, 0xffffffff, 0x80},
    {"flat SS", X86_SS, 0x2b, B(46) | B(0), 0, 0xffffffff, 0},
    {"16-bit SS", X86_SS, 0x3b, 0, 0x00400000, 0xffff, B(46) | B(0)},
    {"16-bit CS", X86_CS, 0x3b, 0, 0x00400000, 0xffff, B(45) | B(1)},
    {"32-bit CS not flat", X86_CS, 0x63, B(1), 0x12345678, 0x2000, B(45)},
    {"flat ES", X86_ES, 0x2b, B(44) | B(47), 0, 0xffffffff, B(47)},
    {"other DS", X86_DS, 0x63, 0, 0x12345678, 0x2000, B(47)},
    {"LDT entry with pages", X86_DS, (3 << 3) | 4 | 3, 0, 0x00010000, 0xffffffff, B(47)},
    {"last LDT entry", X86_ES, (8191 << 3) | 4 | 3, 0, 0x7000, 0x10, B(44)},
    {"FS with selector 0", X86_FS, 0, B(44) | B(5), 0, 0, B(44) | B(5)},
    {"DS with selector 0", X86_DS, 0, B(47), 0, 0, B(47)},
    {"GS not flat", X86_GS, 0x63, 0, 0x12345678, 0x2000, 0},
    {"CS with selector 0 reads GDT entry 0", X86_CS, 0, 0, 0x1000, 0xff, B(45) | B(1)},
    {"SS with selector 0 reads GDT entry 0", X86_SS, 0, 0, 0x1000, 0xff, B(46) | B(0)},
    {"GDT index 32", X86_ES, 32 << 3, 0, 0, 0, B(44)},
    {"GDT index far beyond", X86_CS, 0xfff8, 0, 0, 0, B(45) | B(1)},
    {"LDT index 8192", X86_DS, (8192 << 3) | 4, 0, 0, 0, B(47)},
    {"LDT index from a whole 32-bit selector", X86_SS, 0xfffffffc, 0, 0, 0, B(46) | B(0)},
};

TEST_P(SegmentTest, LoadsBaseLimitAndTagBits) {
  for (const auto& c : SEGMENT_CASES) {
    for (unsigned s = 0; s < 6; ++s) {
      // Gives the six segments distinct marker values, so the loop after the load can tell that
      // the other five were left alone.
      writeRegisterWord(registers, REG_ES_BASE + s, 0xaaaa0000 + s);
      writeRegisterWord(registers, REG_ES_LIMIT + s, 0xbbbb0000 + s);
    }
    std::uint64_t tag = c.tagBefore;
    loadSegmentDescriptor(registers, c.segment, c.selector, &tag);
    EXPECT_EQ(registers[REG_ES_BASE + c.segment], stored(c.base)) << c.what;
    EXPECT_EQ(registers[REG_ES_LIMIT + c.segment], stored(c.limit)) << c.what;
    EXPECT_EQ(tag, c.tagAfter) << c.what;
    for (unsigned s = 0; s < 6; ++s) {
      if (s == c.segment) continue;
      EXPECT_EQ(readRegisterWord(registers, REG_ES_BASE + s), 0xaaaa0000 + s) << c.what;
      EXPECT_EQ(readRegisterWord(registers, REG_ES_LIMIT + s), 0xbbbb0000 + s) << c.what;
    }
  }
}

// A zero table pointer must not be followed. The load yields base and limit 0, and DS is marked as
// not flat in bit 47.
TEST_P(SegmentTest, AnUnsetLocalTableReadsAsZero) {
  writeRegister64(registers, REG_LDTR, 0);
  std::uint64_t tag = 0;
  loadSegmentDescriptor(registers, X86_DS, (3 << 3) | 4, &tag);
  EXPECT_EQ(readRegisterWord(registers, REG_DS_BASE), 0u);
  EXPECT_EQ(readRegisterWord(registers, REG_DS_LIMIT), 0u);
  EXPECT_EQ(tag, B(47));
}

INSTANTIATE_FOR_BOTH_SWAP_MODES(EflagsTest);
INSTANTIATE_FOR_BOTH_SWAP_MODES(SegmentTest);

}  // namespace

namespace {

// The context forms read the context's own descriptor table; an index past its 32
// entries reads as zero although the fields behind the table are not.
TEST(ContextSegmentTest, ContextTableAndItsEnd) {
  ThreadContext* context = new ThreadContext();
  context->initialise();
  context->threadId = 1;
  std::memset(context->gdt, 0, sizeof context->gdt);
  context->gdt[12][1] = __builtin_bswap32(0x00123000);
  context->gdt[12][2] = __builtin_bswap32(0x00fff);
  // The page flag is absent, so the limit 0xfff counts bytes and is loaded unchanged.
  context->gdt[12][3] = __builtin_bswap32(SEG32);
  writeRegister64(context->registers, REG_GDTR, reinterpret_cast<std::uint64_t>(context->gdt));
  ASSERT_NE(context->descriptorTable, nullptr);  // the bytes right behind the table

  std::uint64_t tag = 0;
  loadSegmentDescriptor(context, X86_GS, 0x63, &tag);
  EXPECT_EQ(readRegisterWord(context->registers, REG_GS_BASE), 0x00123000u);
  EXPECT_EQ(readRegisterWord(context->registers, REG_GS_LIMIT), 0xfffu);
  loadSegmentDescriptor(context, X86_FS, 32 << 3, &tag);
  EXPECT_EQ(readRegisterWord(context->registers, REG_FS_BASE), 0u);
  EXPECT_EQ(readRegisterWord(context->registers, REG_FS_LIMIT), 0u);

  // The mask covers the low 12 bits, so the ID and AC words stay at the zero that initialise()
  // gave them, and packing returns the same 0x246.
  unpackEflags(context, &tag, 0x246, 0xfff);
  EXPECT_EQ(packEflags(context, tag, 32), 0x246u);
  delete context;
}

}  // namespace
