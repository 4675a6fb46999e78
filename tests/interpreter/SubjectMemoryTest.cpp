/*
 * Checks the routines through which the interpreter reaches subject memory, first by direct calls,
 * then through whole instructions, and last through the helpers for segment bases, stacks and
 * result stores. The SubjectMemory tests run in consistency modes 0 and 4. An accessor first notes
 * size and address in a LastAccessRecord, then passes the barrier if the mode asks for one, then
 * touches memory; the record is what later ties a fault to the running instruction.
 * BarrierRecorder observes that order by replacing the barrier links. The OperandRoutines tests
 * need no mode and build their own Bench.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

using interpbench::Bench;
using interpbench::FaultRecord;
using interpbench::Scoped;

namespace {

constexpr std::uint32_t DATA = 0x10000000;
constexpr std::uint32_t GUARD = DATA + 0x2000;  // PROT_NONE page after two data pages

// One accessor wrapped so that reads and writes of different widths can be driven by the same
// loop.
struct Access {
  // The first letter is significant: tests tell reads from writes by 'r' or 'w'.
  const char* name;
  std::uint32_t bits;
  std::function<std::uint64_t(LastAccessRecord*, SubjectAddress)> run;  // a read, or a write giving 0
};

const std::vector<Access>& accesses() {
  static const std::vector<Access> list = {
      {"read8", 8, [](LastAccessRecord* r, SubjectAddress a) { return readSubjectMemory8(r, a); }},
      {"read16", 16, [](LastAccessRecord* r, SubjectAddress a) { return readSubjectMemory16(r, a); }},
      {"read32", 32, [](LastAccessRecord* r, SubjectAddress a) { return readSubjectMemory32(r, a); }},
      {"read64", 64, [](LastAccessRecord* r, SubjectAddress a) { return readSubjectMemory64(r, a); }},
      {"write8", 8,
       [](LastAccessRecord* r, SubjectAddress a) {
         // Wider than a byte on purpose: only 0xFF may be stored, and the extra bit must not reach
         // the next byte. The 16-bit entry does the same with 0x1BEEF.
         writeSubjectMemory8(r, a, 0x1FF);
         return std::uint64_t(0);
       }},
      {"write16", 16,
       [](LastAccessRecord* r, SubjectAddress a) {
         writeSubjectMemory16(r, a, 0x1BEEF);
         return std::uint64_t(0);
       }},
      {"write32", 32,
       [](LastAccessRecord* r, SubjectAddress a) {
         writeSubjectMemory32(r, a, 0xCAFEBABE);
         return std::uint64_t(0);
       }},
      {"write64", 64,
       [](LastAccessRecord* r, SubjectAddress a) {
         writeSubjectMemory64(r, a, 0x0102030405060708ull);
         return std::uint64_t(0);
       }},
  };
  return list;
}

// The parameter is the value of memoryConsistencyMode. The mode member comes before bench, so it
// is set when the bench is built.
class SubjectMemory : public ::testing::TestWithParam<std::int32_t> {
 protected:
  SubjectMemory() : mode(&memoryConsistencyMode, GetParam()) {
    bench.mapSubjectPages(DATA, 2, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(GUARD, 1, PROT_NONE);
    // Bytes 0x11, 0x22, 0x33 and so on from an odd address, so multi-byte reads are misaligned and
    // their byte order can be read off the result.
    for (int i = 0; i < 16; ++i) Bench::host(DATA + 0x101)[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  }
  Scoped<std::int32_t> mode;
  Bench bench;
};

TEST_P(SubjectMemory, AccessesAreLittleEndianAndRecordedFirst) {
  LastAccessRecord* record = &bench.interpreter->lastAccess;
  EXPECT_EQ(readSubjectMemory8(record, DATA + 0x101), 0x11u);
  EXPECT_EQ(readSubjectMemory16(record, DATA + 0x101), 0x2211u);  // odd address
  EXPECT_EQ((*record).size, 16u);
  EXPECT_EQ((*record).address, DATA + 0x101);
  // Starts at the third pattern byte: 0x33, 0x44, 0x55, 0x66, lowest first.
  EXPECT_EQ(readSubjectMemory32(record, DATA + 0x103), 0x66554433u);
  EXPECT_EQ(readSubjectMemory64(record, DATA + 0x101), 0x8877665544332211ull);
  EXPECT_EQ((*record).size, 64u);

  // The bytes in memory for widths 8, 16, 32 and 64. Only the first bits / 8 of a row are
  // compared, so the zero padding of the short rows does not matter.
  const std::uint8_t expected[][8] = {{0xFF}, {0xEF, 0xBE}, {0xBE, 0xBA, 0xFE, 0xCA}, {8, 7, 6, 5, 4, 3, 2, 1}};
  for (const Access& access : accesses()) {
    if (access.name[0] != 'w') continue;
    SCOPED_TRACE(access.name);
    // The fill leaves a known byte on both sides of the store at DATA + 0x201, which shows a write
    // that is too wide or misplaced.
    std::memset(Bench::host(DATA + 0x200), 0x5A, 16);
    access.run(record, DATA + 0x201);
    EXPECT_EQ(record->size, access.bits);
    EXPECT_EQ(record->address, DATA + 0x201);
    const std::uint8_t* want = expected[access.bits == 8 ? 0 : access.bits == 16 ? 1 : access.bits == 32 ? 2 : 3];
    EXPECT_EQ(0, std::memcmp(Bench::host(DATA + 0x201), want, access.bits / 8));
    EXPECT_EQ(Bench::host(DATA + 0x200)[0], 0x5A);
    EXPECT_EQ(Bench::host(DATA + 0x201 + access.bits / 8)[0], 0x5A);
  }
}

// A recorder of the memory-ordered barriers: 'i' before a read, 'l' before a write. At a
// read's barrier it fills the watched bytes with 0xA5, which the read then returns; at a
// write's it keeps the watched byte, which the write has not changed yet.
struct BarrierRecorder {
  // The state is static because the barrier links hold plain function pointers, which carry no
  // object. Hence only one recorder can be in use at a time.
  static inline std::string seen;
  static inline std::uint32_t watched = 0;
  static inline std::uint8_t byteAtWrite = 0;
  static void beforeRead() {
    seen += 'i';
    // Eight bytes, to cover the widest read.
    std::memset(Bench::host(watched), 0xA5, 8);
  }
  static void beforeWrite() {
    seen += 'l';
    byteAtWrite = Bench::host(watched)[0];
  }
  // Points the two links at the functions above. A test must set watched before the next access,
  // since beforeRead writes to that address.
  ScopedLink<decltype(InterpreterLinks::barrierBeforeRead)> read{InterpreterLinks::barrierBeforeRead, &beforeRead};
  ScopedLink<decltype(InterpreterLinks::barrierBeforeWrite)> write{InterpreterLinks::barrierBeforeWrite, &beforeWrite};
  // The log is static and would otherwise still hold the previous case's letters.
  BarrierRecorder() { seen.clear(); }
};

// In mode 4 every read follows an isync and every write an lwsync; in mode 0 none.
TEST_P(SubjectMemory, InTheOrderedModeEachAccessFollowsItsBarrier) {
  const bool ordered = GetParam() == 4;
  LastAccessRecord* record = &bench.interpreter->lastAccess;
  for (const Access& access : accesses()) {
    SCOPED_TRACE(access.name);
    const bool read = access.name[0] == 'r';
    // Refilled for every accessor, because an earlier read's barrier left 0xA5 here and an earlier
    // write left its value.
    std::memset(Bench::host(DATA + 0x300), 0x5A, 16);
    BarrierRecorder recorder;
    BarrierRecorder::watched = DATA + 0x300;
    const std::uint64_t value = access.run(record, DATA + 0x300);
    // Compares the whole log, so a second barrier or one of the wrong kind fails too.
    EXPECT_EQ(BarrierRecorder::seen, !ordered ? "" : read ? "i" : "l");
    // The shift cuts the pattern to the access width: for 8 bits it leaves 0xA5. A load made ahead
    // of its barrier would return 0x5A bytes instead.
    if (ordered && read) EXPECT_EQ(value, 0xA5A5A5A5A5A5A5A5ull >> (64 - access.bits));
    if (ordered && !read) EXPECT_EQ(BarrierRecorder::byteAtWrite, 0x5A);
  }
}

// The instructions' accesses go through the same accessors: pushes, pops and frame-pointer
// accesses near ESP included, whatever SYNC_ON_STACK_ACCESSES says (the interpreter spares
// none; it only computes the tag's frame bit for the translations after it).
TEST_P(SubjectMemory, InTheOrderedModeInstructionsAccessesFollowTheirBarriers) {
  // Code, operands and stack share the two data pages. STACK is the start of the second page, so
  // the push lands at the end of the first.
  constexpr std::uint32_t CODE = DATA + 0x800, STACK = DATA + 0x1000, EAX = 0, EBX = 3, ESP = 4, EBP = 5;
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* barriers;
  } cases[] = {
      {"mov eax,[ebx]", {0x8B, 0x03}, "i"},
      {"mov [ebx],eax", {0x89, 0x03}, "l"},
      {"add [ebx],eax", {0x01, 0x03}, "il"},
      {"push eax", {0x50}, "l"},
      {"pop eax", {0x58}, "i"},
      {"mov eax,[ebp+8] with EBP 16 above ESP", {0x8B, 0x45, 0x08}, "i"},
      {"mov [ebp-4],eax with EBP 16 above ESP", {0x89, 0x45, 0xFC}, "l"},
  };
  for (const bool syncOnStack : {false, true}) {
    Scoped<bool> sync(&SYNC_ON_STACK_ACCESSES, syncOnStack);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (syncOnStack ? ", stack accesses synced" : ""));
      bench.setWord(EBX, DATA + 0x300);
      bench.setWord(ESP, STACK);
      bench.setWord(EBP, STACK + 16);
      bench.setWord(EAX, 1);
      BarrierRecorder recorder;
      // An address that neither the code, the operands nor the stack slots use: the recorder
      // overwrites it at every read barrier and would otherwise corrupt the instruction under
      // test.
      BarrierRecorder::watched = DATA + 0x600;
      X86NInstruction<InstructionFetchBuffer>* record = nullptr;
      SubjectExecutionState restartedAt;
      EXPECT_FALSE(bench.runInstruction(c.bytes, CODE, &record, &restartedAt));
      // The fetch of the instruction's bytes (one aligned chunk) is a subject read first.
      EXPECT_EQ(BarrierRecorder::seen, GetParam() == 4 ? std::string("i") + c.barriers : "");
    }
  }
}

TEST_P(SubjectMemory, AFaultingAccessIsNamedByTheRecordAndItsSite) {
  // Recognizable values with no instruction behind them. They must come back in the fault's state,
  // which shows that it is built from these interpreter fields.
  bench.interpreter->runningTag = 0x80;
  bench.interpreter->instructionStart = 0x8048123;
  for (const Access& access : accesses()) {
    SCOPED_TRACE(access.name);
    // Cleared so that the size and address checked below can only come from the access that
    // faulted, which must therefore record them before touching memory.
    bench.interpreter->lastAccess = {0, 0};
    // A different address per width, from GUARD + 0x11 for 8 bits to GUARD + 0x18 for 64, so a
    // stale record from the previous accessor cannot match.
    std::uint32_t address = GUARD + 0x10 + access.bits / 8;
    FaultRecord fault = bench.catchFault([&] { access.run(&bench.interpreter->lastAccess, address); });
    ASSERT_TRUE(fault.faulted);
    EXPECT_EQ(fault.address, address);
    EXPECT_EQ(fault.siteType, static_cast<std::uint32_t>(SPECIAL_INTERPRETER_ACCESS));
    EXPECT_EQ(bench.interpreter->lastAccess.size, access.bits);
    EXPECT_EQ(bench.interpreter->lastAccess.address, address);
    EXPECT_EQ(fault.state.tag.value(), 0x80u);
    EXPECT_EQ(fault.state.address, 0x8048123u);
  }
}

// A fault of the running instruction's own access is the subject's, at the address the x86
// names: the faulting byte, no lower than the first byte of an instruction whose fetch
// faulted, the operand of an atomic update made through its aligned doubleword. Nothing is
// the subject's while no instruction runs.
TEST_P(SubjectMemory, TheRunningInstructionsOwnFaultsAreTheSubjects) {
  X86VoskInterpreter* interpreter = bench.interpreter;
  SubjectAddress old = 0;
  const struct {
    const char* name;
    std::function<void()> body;
    std::uint32_t subjectAddress;
  } cases[] = {
      {"load", [&] { readSubjectMemory32(&interpreter->lastAccess, GUARD + 0x10); }, GUARD + 0x10},
      {"store", [&] { writeSubjectMemory8(&interpreter->lastAccess, GUARD + 0x13, 1); }, GUARD + 0x13},
      {"atomic update", [&] { interpreter->perform16BitAtomicOperation(X86_ATOMIC_ADD, GUARD + 6, &old, 1); },
       GUARD + 6},
      {"fetch of an instruction on the page",
       [&] {
         // Notes where the instruction starts. The fetch reads an aligned chunk, which may begin
         // below GUARD + 5, and the reported address must not fall below that start.
         beginInterpretedInstruction(interpreter, GUARD + 5);
         interpreter->fetchBuffer.fetch8(GUARD + 5);
       },
       GUARD + 5},
      {"fetch running onto the page",
       [&] {
         // Two of the four bytes lie on the data page, so the first byte that faults is GUARD
         // itself, not the start of the instruction.
         beginInterpretedInstruction(interpreter, GUARD - 2);
         interpreter->fetchBuffer.fetch32(GUARD - 2);
       },
       GUARD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Marks an instruction as running; without it a fault is not attributed to the subject, as the
    // idle load after the loop shows.
    Scoped<std::uint8_t> running(&interpreter->stateCurrent, 1);
    FaultRecord fault = bench.catchFault(c.body);
    ASSERT_TRUE(fault.faulted);
    EXPECT_TRUE(fault.runningInstructionsAccess);
    EXPECT_EQ(fault.subjectAddress, c.subjectAddress);
  }
  FaultRecord idle = bench.catchFault([&] { readSubjectMemory32(&interpreter->lastAccess, GUARD + 0x10); });
  ASSERT_TRUE(idle.faulted);
  EXPECT_FALSE(idle.runningInstructionsAccess);
  // Another address than the last access's, or one above the subject's 4 GiB, is not its.
  Scoped<std::uint8_t> running(&interpreter->stateCurrent, 1);
  std::uint32_t subject = 0;
  // The last recorded access is the idle load at GUARD + 0x10. The first address differs from it;
  // the second equals it in the low 32 bits, so a comparison that dropped the high half would
  // accept it.
  EXPECT_FALSE(MachineStateLinks::interpreterAccessFault(bench.context, GUARD + 0x20, &subject));
  EXPECT_FALSE(MachineStateLinks::interpreterAccessFault(bench.context, 0x100000000ull + GUARD + 0x10, &subject));
}

TEST_P(SubjectMemory, BySizeCodes) {
  LastAccessRecord* record = &bench.interpreter->lastAccess;
  // The codes run from wide to narrow: code n stands for 64 >> n bits.
  const std::uint32_t bits[] = {64, 32, 16, 8};
  const std::uint64_t values[] = {0x8877665544332211ull, 0x44332211, 0x2211, 0x11};
  for (std::uint32_t size = 0; size < 4; ++size) {
    EXPECT_EQ(readSubjectMemoryBySize(record, DATA + 0x101, size), values[size]) << size;
    EXPECT_EQ(record->size, bits[size]);
    std::memset(Bench::host(DATA + 0x300), 0, 16);
    writeSubjectMemoryBySize(record, DATA + 0x300, size, 0x8877665544332211ull);
    // Reads back 64 bits over a zeroed area, so bytes stored beyond the requested width would show
    // up.
    EXPECT_EQ(readSubjectMemory64(record, DATA + 0x300), values[size]) << size;
  }
  // Other codes touch no memory: an address on the guard page does not fault.
  for (std::uint32_t size : {4u, 5u, 0xFFFFFFFFu}) {
    FaultRecord fault = bench.catchFault([&] {
      EXPECT_EQ(readSubjectMemoryBySize(record, GUARD, size), 0u);
      writeSubjectMemoryBySize(record, GUARD, size, 1);
    });
    EXPECT_FALSE(fault.faulted) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(ConsistencyModes, SubjectMemory, ::testing::Values(0, 4));

TEST(OperandRoutines, SegmentBases) {
  Bench bench;
  // Words 69 to 74 supply the bases for segments 0 to 5. They are large enough that adding
  // 0x00010000 wraps: segment 0 gives 0x00000100.
  for (std::uint32_t n = 0; n < 6; ++n) bench.setWord(69 + n, 0xFFFF0000 + 0x100 * (n + 1));
  for (std::uint32_t n = 0; n < 8; ++n) {
    for (std::uint32_t bit = 44; bit < 48; ++bit) {
      std::uint64_t tag = 1ull << bit;
      // Segments 0 to 3 add their base only if their own tag bit, 44 + n, is set; 4 and 5 add it
      // whatever the tag says; 6 and 7 add nothing.
      bool adds = n == 4 || n == 5 || (n < 4 && bit == 44 + n);
      std::uint32_t expected = adds ? 0x00010000 + 0xFFFF0000 + 0x100 * (n + 1) : 0x00010000;
      EXPECT_EQ(addSegmentBase(bench.state(), tag, 0x00010000, n), expected) << n << " bit " << bit;
    }
  }
}

TEST(OperandRoutines, SixteenBitStack) {
  Bench bench;
  constexpr std::uint32_t SS_BASE = 0x10100000;
  // Only the segment's last page is mapped. A push from SP 0 has to wrap to offset 0xFFFE; a plain
  // subtraction would leave the segment and fault.
  bench.mapSubjectPages(SS_BASE + 0xF000, 1, PROT_READ | PROT_WRITE);
  bench.setWord(71, SS_BASE);
  bench.setWord(4, 0xABCD0000);  // SP 0
  std::uint64_t tag = 1 | X86CompatibilityTag::SS_BASE;
  // Only the low 16 bits, 0x2345, are pushed.
  stackPush16(&bench.interpreter->lastAccess, bench.state(), tag, 0x12345);
  EXPECT_EQ(bench.word(4), 0xABCDFFFEu);
  EXPECT_EQ(Bench::host(SS_BASE + 0xFFFE)[0], 0x45);
  EXPECT_EQ(Bench::host(SS_BASE + 0xFFFE)[1], 0x23);
  EXPECT_EQ(bench.interpreter->lastAccess.address, SS_BASE + 0xFFFE);
  std::uint32_t newSP = 0;
  EXPECT_EQ(stackPop16(&bench.interpreter->lastAccess, bench.state(), tag, &newSP), 0x2345u);
  // The new SP is handed back without wrapping at 16 bits, and ESP itself is left alone. The
  // caller has to commit it, keeping ESP's high half, and can do so after its other accesses have
  // succeeded.
  EXPECT_EQ(newSP, 0x10000u);
  EXPECT_EQ(bench.word(4), 0xABCDFFFEu);
}

TEST(OperandRoutines, ThirtyTwoBitStack) {
  Bench bench;
  bench.mapSubjectPages(0x10200000, 1, PROT_READ | PROT_WRITE);
  bench.setWord(4, 0x10200100);
  // Tag 0 means a 32-bit stack without an SS base, so ESP is the address itself. As with the
  // 16-bit pair, the push moves ESP and the pop only reports the new value.
  stackPush32(&bench.interpreter->lastAccess, bench.state(), 0, 0xCAFEBABE);
  EXPECT_EQ(bench.word(4), 0x102000FCu);
  std::uint32_t newSP = 0;
  EXPECT_EQ(stackPop32(&bench.interpreter->lastAccess, bench.state(), 0, &newSP), 0xCAFEBABEu);
  EXPECT_EQ(newSP, 0x10200100u);
  EXPECT_EQ(bench.word(4), 0x102000FCu);
}

TEST(OperandRoutines, StoreResult) {
  Bench bench;
  bench.mapSubjectPages(0x10300000, 1, PROT_READ | PROT_WRITE);
  // Bases that wrap: offset 0x10300010 + base 0x100 for every segment.
  for (std::uint32_t n = 0; n < 6; ++n) bench.setWord(69 + n, 0x100);
  struct Case {
    std::uint32_t segment;
    std::uint64_t tag;
    bool based;
  };
  // Segment 0 means no segment, so even a tag with every bit set adds no base. 33 to 36 depend on
  // tag bits 44 to 47 in turn, while 37 and 38 add their base with a tag of 0.
  const Case cases[] = {
      {0, ~0ull, false},       {33, 1ull << 44, true}, {33, 1ull << 45, false},
      {34, 1ull << 45, true},  {35, 1ull << 46, true}, {36, 1ull << 47, true},
      {36, 1ull << 44, false}, {37, 0, true},          {38, 0, true},
  };
  for (const Case& c : cases) {
    for (std::uint32_t width : {8u, 16u, 23u, 32u}) {
      SCOPED_TRACE(::testing::Message() << c.segment << " width " << width);
      std::memset(Bench::host(0x10300000), 0, 0x200);
      bench.interpreter->runningTag = c.tag;
      bench.interpreter->storeResult(0x10300010, 0xA1B2C3D4, width, static_cast<RegisterID>(c.segment));
      std::uint32_t at = 0x10300010 + (c.based ? 0x100 : 0);
      // Width 23 is stored as four bytes, like 32.
      std::uint32_t bytes = width == 8 ? 1 : width == 16 ? 2 : 4;
      std::uint32_t got = 0;
      for (std::uint32_t i = 0; i < 4; ++i) got |= std::uint32_t(Bench::host(at)[i]) << (8 * i);
      // Four bytes are compared for every width, so the bytes past a narrow store must still be
      // zero: 8 bits give 0xD4, 16 bits 0xC3D4. The full mask is a separate case because shifting
      // a 32-bit value by 32 is undefined.
      EXPECT_EQ(got, 0xA1B2C3D4u & (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1));
    }
  }
  // Sums wrap at 2^32.
  bench.setWord(73, 0xF0000000);
  bench.interpreter->storeResult(0x20300020, 0x77, 8, static_cast<RegisterID>(37));
  EXPECT_EQ(Bench::host(0x10300020)[0], 0x77);
  // An unsupported width ends the process with a message. The death test runs it in a child
  // process, so the suite goes on.
  EXPECT_EXIT(bench.interpreter->storeResult(0x10300010, 1, 64, static_cast<RegisterID>(0)),
              ::testing::ExitedWithCode(1), "unimplemented size for storing: 64");
}

TEST(OperandRoutines, RedirectedSharedMemoryAddresses) {
  Bench bench;
  // Registers one page at 0x10400000 as redirected; window is the address that takes its place,
  // and offsets within the page carry over.
  const std::uint64_t window = bench.addFakeRedirectedMapping(0x10400000, 1);
  bool redirected = false;
  EXPECT_EQ(redirectSharedMemoryAddress(nullptr, nullptr, 0x10400010, &redirected), window + 0x10);
  EXPECT_TRUE(redirected);
  redirected = false;
  // The top four bits do not hinder the lookup, whereas bit 40 in the next call makes the address
  // a different one, returned unchanged.
  EXPECT_EQ(redirectSharedMemoryAddress(nullptr, nullptr, 0xF000000010400010ull, &redirected), window + 0x10);
  EXPECT_TRUE(redirected);
  redirected = false;
  EXPECT_EQ(redirectSharedMemoryAddress(nullptr, nullptr, 0x10000000000ull | 0x10400010, &redirected),
            0x10000000000ull | 0x10400010);
  EXPECT_FALSE(redirected);
  EXPECT_EQ(redirectSharedMemoryAddress(nullptr, nullptr, 0x10500010, &redirected), 0x10500010u);
  EXPECT_FALSE(redirected);
}

TEST(OperandRoutines, TimeBaseMoves) {
  std::uint32_t low1, high1, low2, high2;
  readTimeBase(&low1, &high1);
  readTimeBase(&low2, &high2);
  std::uint64_t first = (std::uint64_t(high1) << 32) | low1;
  std::uint64_t second = (std::uint64_t(high2) << 32) | low2;
  // Equality is allowed because two reads in quick succession may see the same tick.
  EXPECT_GE(second, first);
}

}  // namespace
