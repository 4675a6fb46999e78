// ADD, ADC, SUB, SBB, CMP, INC, DEC and NEG through the interpreter's decoder and
// delegate: results, all six flags, the memory forms with and without a segment override,
// LOCK on memory and on registers, and concurrent LOCK updates from four threads.
#include <atomic>
#include <thread>

#include "IntegerHandlerBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"

using namespace integerbench;

namespace {

class Additive : public IntegerHandlerBench {};

TEST_P(Additive, ResultsAndFlags) {
  // A row holds its name, the instruction bytes, starting words, expected words, memory before,
  // memory after and a flag for 16-bit code. flagWords takes OF, SF, ZF, AF, PF, CF. In the first
  // row AL is 0x37, and 0x37 - 0xFF - 1 is 0x37 again with a borrow: AL stays while CF is 1, which
  // comparing old and new values would miss. The two instructions that add EBX to [EAX] differ
  // only in the 0x64 prefix, which moves the access by FS_BASE from DATA + 0x20 to DATA + 0x120.
  const Case cases[] = {
      {"SBB AL,0xFF with CF set leaves AL", {0x1C, 0xFF}, {{EAX, 0x12345637}, {CF, 1}}, flagWords(0, 0, 0, 1, 0, 1)},
      {"SBB AX,0xFFFF with CF set",
       {0x66, 0x1D, 0xFF, 0xFF},
       {{EAX, 0x12348000}, {CF, 1}},
       flagWords(0, 1, 0, 1, 1, 1)},
      {"SBB BX,0xFFFF by 81 /3",
       {0x66, 0x81, 0xDB, 0xFF, 0xFF},
       {{EBX, 0xAAAA8000}, {CF, 1}},
       flagWords(0, 1, 0, 1, 1, 1)},
      {"SBB BX,-1 by 83 /3", {0x66, 0x83, 0xDB, 0xFF}, {{EBX, 0xAAAA8000}, {CF, 1}}, flagWords(0, 1, 0, 1, 1, 1)},
      {"ADC EAX,-1 with CF set leaves EAX",
       {0x15, 0xFF, 0xFF, 0xFF, 0xFF},
       {{EAX, 0x12345678}, {CF, 1}},
       flagWords(0, 0, 0, 1, 1, 1)},
      {"ADC EAX,-1 by 83 /2", {0x83, 0xD0, 0xFF}, {{EAX, 0x12345678}, {CF, 1}}, flagWords(0, 0, 0, 1, 1, 1)},
      {"83 /0 with 0x80 adds 0xFF80",
       {0x66, 0x83, 0xC0, 0x80},
       {{EAX, 0x12340100}},
       Words{{EAX, 0x12340080}} + flagWords(0, 0, 0, 0, 0, 1)},
      {"ADD AH,BL changes only bits 8-15",
       {0x00, 0xDC},
       {{EAX, 0x11223344}, {EBX, 0x55667788}},
       Words{{EAX, 0x1122BB44}} + flagWords(0, 1, 0, 0, 1, 0)},
      {"ADD AX,1 at 0xFFFF keeps the upper half",
       {0x66, 0x05, 0x01, 0x00},
       {{EAX, 0x1234FFFF}},
       Words{{EAX, 0x12340000}} + flagWords(0, 0, 1, 1, 1, 1)},
      {"SUB EAX,EAX", {0x29, 0xC0}, {{EAX, 0x9ABCDEF0}}, Words{{EAX, 0}} + flagWords(0, 0, 1, 0, 1, 0)},
      {"CMP [disp32],EAX equal writes nothing",
       join({{0x39, 0x05}, d32(DATA + 0x10)}),
       {{EAX, 5}},
       flagWords(0, 0, 1, 0, 1, 0),
       {{DATA + 0x10, 5}}},
      {"CMP AL,0x80 with AL 0x7F", {0x3C, 0x80}, {{EAX, 0x1234567F}}, flagWords(1, 1, 0, 0, 1, 1)},
      {"ADD [EAX],EBX uses DS",
       {0x01, 0x18},
       {{FS_BASE, 0x100}, {EAX, DATA + 0x20}, {EBX, 1}},
       flagWords(1, 1, 0, 1, 1, 0),
       {{DATA + 0x20, 0x7FFFFFFF}},
       {{DATA + 0x20, 0x80000000}}},
      {"ADD FS:[EAX],EBX uses FS",
       {0x64, 0x01, 0x18},
       {{FS_BASE, 0x100}, {EAX, DATA + 0x20}, {EBX, 1}},
       flagWords(1, 1, 0, 1, 1, 0),
       {{DATA + 0x120, 0x7FFFFFFF}},
       {{DATA + 0x120, 0x80000000}}},
      {"ADD EBX,FS:[EAX]",
       {0x64, 0x03, 0x18},
       {{FS_BASE, 0x100}, {EAX, DATA + 0x20}, {EBX, 0x10}},
       Words{{EBX, 0x30}} + flagWords(0, 0, 0, 0, 1, 0),
       {{DATA + 0x120, 0x20}}},
      {"SUB [disp32],-1 adds 1",
       join({{0x83, 0x2D}, d32(DATA + 0x30), {0xFF}}),
       {},
       flagWords(0, 0, 0, 1, 1, 1),
       {{DATA + 0x30, 0x10}},
       {{DATA + 0x30, 0x11}}},
      {"ADC byte [disp32],5 with CF set",
       join({{0x80, 0x15}, d32(DATA + 0x40), {0x05}}),
       {{CF, 1}},
       flagWords(0, 0, 1, 1, 1, 1),
       {{DATA + 0x40, 0x5A5A5AFA}},
       {{DATA + 0x40, 0x5A5A5A00}}},
      {"SBB CL,[EBX+disp8] with CF set",
       {0x1A, 0x4B, 0x08},
       {{EBX, DATA + 0x50}, {ECX, 0x10}, {CF, 1}},
       Words{{ECX, 0xEF}} + flagWords(0, 1, 0, 1, 0, 1),
       {{DATA + 0x58, 0x5A5A5A20}}},
      {"SUB [EAX+ECX*4+disp32],EDX",
       join({{0x29, 0x94, 0x88}, d32(0x100)}),
       {{EAX, DATA}, {ECX, 0x10}, {EDX, 1}},
       flagWords(0, 1, 0, 1, 1, 1),
       {{DATA + 0x140, 0}},
       {{DATA + 0x140, 0xFFFFFFFF}}},
      {"ADD AX,BX in 16-bit code",
       {0x01, 0xD8},
       {{EAX, 0xAAAA8000}, {EBX, 0xBBBB8000}},
       Words{{EAX, 0xAAAA0000}} + flagWords(1, 0, 1, 0, 1, 1),
       {},
       {},
       true},
      {"66 ADD EAX,EBX in 16-bit code",
       {0x66, 0x01, 0xD8},
       {{EAX, 0x7FFFFFFF}, {EBX, 1}},
       Words{{EAX, 0x80000000}} + flagWords(1, 1, 0, 1, 1, 0),
       {},
       {},
       true},
      {"F3 prefix changes nothing",
       {0xF3, 0x01, 0xD8},
       {{EAX, 1}, {EBX, 2}},
       Words{{EAX, 3}} + flagWords(0, 0, 0, 0, 1, 0)},
  };
  for (const Case& c : cases) expectCase(c);
}

// INC and DEC leave CF as it was, so their rows state a starting CF and expect the same value
// back, while NEG sets CF for any operand but 0. NEG works as 0 minus the operand: 0x8000 as a
// word gives 0x8000 again, with OF and CF both 1.
TEST_P(Additive, IncrementDecrementNegate) {
  // Words and bytes must leave the rest of their register or memory word alone: INC SP at
  // 0x0001FFFF gives 0x00010000, with ZF taken from the low 16 bits though ESP is not 0. The
  // prefix 0x66 selects 16 bits in 32-bit code and 32 bits in 16-bit code, so there 0x47 counts in
  // EDI with it and 0x4F in DI without it.
  const Case cases[] = {
      {"INC SP at 0x0001FFFF",
       {0x66, 0x44},
       {{ESP, 0x0001FFFF}, {CF, 0}},
       Words{{ESP, 0x00010000}} + flagWords(0, 0, 1, 1, 1, 0)},
      {"INC SP keeps CF set",
       {0x66, 0x44},
       {{ESP, 0x0001FFFF}, {CF, 1}},
       Words{{ESP, 0x00010000}} + flagWords(0, 0, 1, 1, 1, 1)},
      {"INC AL at 0x7F keeps CF set",
       {0xFE, 0xC0},
       {{EAX, 0x1234567F}, {CF, 1}},
       Words{{EAX, 0x12345680}} + flagWords(1, 1, 0, 1, 0, 1)},
      {"INC AL at 0x7F keeps CF clear",
       {0xFE, 0xC0},
       {{EAX, 0x1234567F}, {CF, 0}},
       Words{{EAX, 0x12345680}} + flagWords(1, 1, 0, 1, 0, 0)},
      {"DEC ECX at 0", {0x49}, {{ECX, 0}, {CF, 0}}, Words{{ECX, 0xFFFFFFFF}} + flagWords(0, 1, 0, 1, 1, 0)},
      {"DEC EAX at 0x80000000",
       {0x48},
       {{EAX, 0x80000000}, {CF, 1}},
       Words{{EAX, 0x7FFFFFFF}} + flagWords(1, 0, 0, 1, 1, 1)},
      {"NEG EAX of 0", {0xF7, 0xD8}, {{EAX, 0}}, flagWords(0, 0, 1, 0, 1, 0)},
      {"NEG BX of 0x8000", {0x66, 0xF7, 0xDB}, {{EBX, 0x12348000}}, flagWords(1, 1, 0, 0, 1, 1)},
      {"INC dword FS:[EAX]",
       {0x64, 0xFF, 0x00},
       {{FS_BASE, 0x100}, {EAX, DATA + 0x20}, {CF, 0}},
       flagWords(0, 0, 1, 1, 1, 0),
       {{DATA + 0x120, 0xFFFFFFFF}},
       {{DATA + 0x120, 0}}},
      {"DEC word [disp32]",
       join({{0x66, 0xFF, 0x0D}, d32(DATA + 0x30)}),
       {{CF, 1}},
       flagWords(0, 1, 0, 1, 1, 1),
       {{DATA + 0x30, 0x5A5A0000}},
       {{DATA + 0x30, 0x5A5AFFFF}}},
      {"INC BX keeps the upper half",
       {0x66, 0x43},
       {{EBX, 0x1234FFFF}, {CF, 0}},
       Words{{EBX, 0x12340000}} + flagWords(0, 0, 1, 1, 1, 0)},
      {"NEG byte [EBX+disp8] of 1",
       {0xF6, 0x5B, 0x04},
       {{EBX, DATA + 0x40}},
       flagWords(0, 1, 0, 1, 1, 1),
       {{DATA + 0x44, 0x5A5A5A01}},
       {{DATA + 0x44, 0x5A5A5AFF}}},
      {"66 INC EDI in 16-bit code",
       {0x66, 0x47},
       {{EDI, 0x7FFFFFFF}, {CF, 1}},
       Words{{EDI, 0x80000000}} + flagWords(1, 1, 0, 1, 1, 1),
       {},
       {},
       true},
      {"DEC DI in 16-bit code",
       {0x4F},
       {{EDI, 0xABCD0000}, {CF, 0}},
       Words{{EDI, 0xABCDFFFF}} + flagWords(0, 1, 0, 1, 1, 0),
       {},
       {},
       true},
  };
  for (const Case& c : cases) expectCase(c);
}

// LOCK on memory: one atomic update, flags from the old and new values, CF kept by INC
// and DEC; operands inside an aligned word and across one.
TEST_P(Additive, LockedMemoryOperands) {
  // The first operand starts in the last byte of one word and runs into the next: bytes 11 88 77
  // 66 make 0x66778811, adding 0x01000001 gives 0x67778812, and both words change. In LOCK ADC
  // [disp32],EAX memory holds 0, EAX 0x7FFFFFFF and CF 1. The result 0x80000000 has OF and AF set
  // only if the flags take operand and carry apart; a plain add of 0x80000000 to 0 would give 0
  // for both.
  const Case cases[] = {
      {"LOCK ADD dword at A mod 4 = 3",
       join({{0xF0, 0x01, 0x05}, d32(DATA + 0x63)}),
       {{EAX, 0x01000001}},
       flagWords(0, 0, 0, 0, 1, 0),
       {{DATA + 0x60, 0x11223344}, {DATA + 0x64, 0x55667788}},
       {{DATA + 0x60, 0x12223344}, {DATA + 0x64, 0x55677788}}},
      {"LOCK ADC dword,5 adds the carry",
       join({{0xF0, 0x83, 0x15}, d32(DATA + 0x70), {0x05}}),
       {{CF, 1}},
       flagWords(0, 0, 1, 1, 1, 1),
       {{DATA + 0x70, 0xFFFFFFFA}},
       {{DATA + 0x70, 0}}},
      {"LOCK ADC [disp32],EAX",
       join({{0xF0, 0x11, 0x05}, d32(DATA + 0x74)}),
       {{EAX, 0x7FFFFFFF}, {CF, 1}},
       flagWords(1, 1, 0, 1, 1, 0),
       {{DATA + 0x74, 0}},
       {{DATA + 0x74, 0x80000000}}},
      {"LOCK NEG byte of 5",
       join({{0xF0, 0xF6, 0x1D}, d32(DATA + 0x80)}),
       {},
       flagWords(0, 1, 0, 1, 0, 1),
       {{DATA + 0x80, 0x5A5A5A05}},
       {{DATA + 0x80, 0x5A5A5AFB}}},
      {"LOCK SBB word FS:[EAX],BX",
       {0xF0, 0x64, 0x66, 0x19, 0x18},
       {{FS_BASE, 0x100}, {EAX, DATA + 0x90}, {EBX, 2}, {CF, 1}},
       flagWords(1, 0, 0, 1, 0, 0),
       {{DATA + 0x190, 0x5A5A8000}},
       {{DATA + 0x190, 0x5A5A7FFD}}},
      {"LOCK INC dword keeps CF clear",
       join({{0xF0, 0xFF, 0x05}, d32(DATA + 0xA0)}),
       {{CF, 0}},
       flagWords(1, 1, 0, 1, 1, 0),
       {{DATA + 0xA0, 0x7FFFFFFF}},
       {{DATA + 0xA0, 0x80000000}}},
      {"LOCK DEC word keeps CF set",
       join({{0xF0, 0x66, 0xFF, 0x0D}, d32(DATA + 0xA6)}),
       {{CF, 1}},
       flagWords(0, 0, 1, 0, 1, 1),
       {{DATA + 0xA4, 0x00015A5A}},
       {{DATA + 0xA4, 0x00005A5A}}},
      {"LOCK SUB byte at A mod 4 = 1",
       join({{0xF0, 0x80, 0x2D}, d32(DATA + 0xB1), {0x01}}),
       {},
       flagWords(0, 1, 0, 1, 1, 1),
       {{DATA + 0xB0, 0x5A5A005A}},
       {{DATA + 0xB0, 0x5A5AFF5A}}},
  };
  for (const Case& c : cases) expectCase(c);
}

// LOCK is valid only with a memory destination, so each of these stops. Either the ModRM byte has
// its top two bits set and names a register, or the opcode itself does, as with 0x40, 0x44 and
// 0x4C.
TEST_P(Additive, LockOnARegisterStopsWithNothingChanged) {
  const std::vector<std::vector<std::uint8_t>> instructions = {
      {0xF0, 0x01, 0xC3},       {0xF0, 0x83, 0xC0, 0x01},
      {0xF0, 0x80, 0xD0, 0x01}, {0xF0, 0x81, 0xE8, 0x01, 0x00, 0x00, 0x00},
      {0xF0, 0x19, 0xD8},       {0xF0, 0x40},
      {0xF0, 0x66, 0x4C},       {0xF0, 0x44},
      {0xF0, 0xFE, 0xC0},       {0xF0, 0xFF, 0xC8},
      {0xF0, 0xF7, 0xD8},       {0xF0, 0xF6, 0xDB},
  };
  for (const auto& bytes : instructions) {
    // The shortest entry has two bytes, F0 40; there 2 % 2 picks index 0 and the trace shows F0
    // again, where a plain bytes[2] would read past the end.
    SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << int(bytes[1]) << " " << int(bytes[2 % bytes.size()]));
    expectStop(bytes, {{CF, 1}});
  }
}

// The forms that refuse LOCK whatever the operand (G,E, the accumulator forms and CMP)
// stop as well, before any handler runs.
TEST_P(Additive, LockOnFormsThatRefuseItStops) {
  // The first three entries have memory operands and are still refused: 0x03 reads memory but
  // writes a register, and the two CMP forms write nothing. The last two write the accumulator.
  const std::vector<std::vector<std::uint8_t>> instructions = {
      join({{0xF0, 0x03, 0x05}, d32(DATA + 0x10)}),
      join({{0xF0, 0x39, 0x05}, d32(DATA + 0x10)}),
      join({{0xF0, 0x83, 0x3D}, d32(DATA + 0x10), {0x01}}),
      {0xF0, 0x05, 0x01, 0x00, 0x00, 0x00},
      {0xF0, 0x2C, 0x01},
  };
  for (const auto& bytes : instructions) {
    SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << int(bytes[1]) << " " << int(bytes[2]));
    expectStop(bytes, {{CF, 1}});
  }
}

// Runs each TEST_P of this suite once in natural and once in swapped byte order. The concurrency
// test below is a plain TEST and sets its own mode.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Additive, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

// Four threads, each with its own interpreter, run the same straight-line LOCK code on
// shared operands: dwords at offsets 0, 1 and 3 of their word, a byte each beside the
// other threads' bytes and one byte they share, and a dword and a word that are negated
// twice per round. Only the totals are checked.
TEST(AdditiveConcurrency, LockedUpdatesFromFourThreadsGiveExactTotals) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 300;
  // Bytes used from here: 0-3, 5-8, 11-14, 16-19, 24-27, 29, 33-36 and 43-44. No two operands
  // overlap, which the totals rely on, and a new one must also stay inside the 64 bytes cleared
  // below.
  constexpr std::uint32_t SHARED = DATA + 0x200;
  Scoped<std::uint32_t> mode(&swapMode, SWAP_MODE_NATURAL);
  Bench bench;
  bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
  bench.mapSubjectPages(DATA, 2, PROT_READ | PROT_WRITE);
  // The totals count from 0, and the two upper bytes of the 0x00001234 dword get their zeros here.
  std::memset(Bench::host(SHARED), 0, 64);
  Bench::host(SHARED + 33)[0] = 0x34;  // the dword negated twice: 0x00001234 at offset 1
  Bench::host(SHARED + 34)[0] = 0x12;
  Bench::host(SHARED + 43)[0] = 0x78;  // the word negated twice: 0x5678 across a word
  Bench::host(SHARED + 44)[0] = 0x56;
  // Per thread t the code at CODE + 0x100 t; its own byte is SHARED + 24 + t.
  std::vector<std::vector<std::uint8_t>> code(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    // Ten instructions, 73 bytes, within the 0x100 that separates one thread's code from the next.
    // The total of 2 x 4 x 300 negations is even, so the dword and the word return to their
    // starting values however the threads interleave; one lost negation would leave the negative,
    // 0xFFFFEDCC for 0x00001234.
    code[t] = join({{0xF0, 0x01, 0x05},       d32(SHARED + 0),               // LOCK ADD [S+0],EAX
                    {0xF0, 0x01, 0x05},       d32(SHARED + 5),               // LOCK ADD [S+5],EAX
                    {0xF0, 0x01, 0x05},       d32(SHARED + 11),              // LOCK ADD [S+11],EAX
                    {0xF0, 0xFF, 0x05},       d32(SHARED + 16),              // LOCK INC dword [S+16]
                    {0xF0, 0xFE, 0x05},       d32(SHARED + 24 + t),          // LOCK INC byte, own
                    {0xF0, 0x80, 0x05},       d32(SHARED + 29),     {0x01},  // LOCK ADD byte, shared
                    {0xF0, 0xF7, 0x1D},       d32(SHARED + 33),              // LOCK NEG dword, twice
                    {0xF0, 0xF7, 0x1D},       d32(SHARED + 33),     {0xF0, 0x66, 0xF7, 0x1D},
                    d32(SHARED + 43),  // LOCK NEG word, twice
                    {0xF0, 0x66, 0xF7, 0x1D}, d32(SHARED + 43)});
    std::memcpy(Bench::host(CODE + 0x100 * t), code[t].data(), code[t].size());
  }
  std::atomic<int> stops{0};
  // Acts as the run loop for one thread: begin an instruction, dispatch it, then leave on the stop
  // flag or take the next address from eip.
  auto worker = [&](int t) {
    Bench own;
    // EAX is what each LOCK ADD dword adds. None of the ten instructions writes it, so one setting
    // lasts for all rounds.
    own.setWord(EAX, 1);
    X86VoskInterpreter* interpreter = own.interpreter;
    std::uint32_t end = CODE + 0x100 * t + static_cast<std::uint32_t>(code[t].size());
    for (int round = 0; round < ROUNDS; ++round) {
      std::uint32_t at = CODE + 0x100 * t;
      while (at < end) {
        auto* record = beginInterpretedInstruction(interpreter, at);
        // The first byte fetched indexes the block table. Here it is 0xF0 each time, so the
        // prefix's entry gets control and the rest of the instruction is decoded from there.
        X86InterpreterInstanceB::block.entries[record->fetch8()](&interpreter->delegate, record);
        // A stopped interpreter cannot finish its rounds, so the thread gives up and the count
        // fails the test before any totals are compared.
        if (interpreter->stopFlag != 0) {
          ++stops;
          return;
        }
        // The code has no jumps, so eip moves forward by one instruction and reaching end closes
        // the round.
        at = interpreter->delegate.state->eip;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(stops.load(), 0);
  auto little = [](std::uint32_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(Bench::host(at)[i]) << (8 * i);
    return value;
  };
  // 4 x 300 = 1200, the number of times 1 is added to each of the four dwords.
  const std::uint32_t total = THREADS * ROUNDS;
  EXPECT_EQ(little(SHARED + 0, 4), total);
  EXPECT_EQ(little(SHARED + 5, 4), total);
  EXPECT_EQ(little(SHARED + 11, 4), total);
  EXPECT_EQ(little(SHARED + 16, 4), total);
  // A byte holds the count modulo 256, so 300 leaves 0x2C. Other threads update the neighbouring
  // bytes at the same time, and a byte update done as an unguarded write of the whole word would
  // lose some of those counts.
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(little(SHARED + 24 + t, 1), std::uint32_t(ROUNDS & 0xFF)) << t;
  EXPECT_EQ(little(SHARED + 29, 1), total & 0xFF);
  EXPECT_EQ(little(SHARED + 33, 4), 0x1234u);
  EXPECT_EQ(little(SHARED + 43, 2), 0x5678u);
}

}  // namespace
