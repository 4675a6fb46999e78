// MUL, IMUL, DIV and IDIV through the interpreter's decoder and delegate; the divide error
// and the other faults of these handlers, which never complete their instruction; the
// internal error of an operand width the division does not know.
#include <csignal>

#include "IntegerHandlerBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"

using namespace integerbench;
using interpbench::RaisedSignal;
using interpbench::RecordingMechanism;

namespace {

// Adds nothing to the shared bench; the separate type gives these tests their own suite and their
// own parameter values.
class MultiplyDivide : public IntegerHandlerBench {};

// Multiplication writes CF and OF only: the other four keep the mixed values given.
TEST_P(MultiplyDivide, Multiplication) {
  const Words kept = {{SF, 0}, {ZF, 1}, {AF, 0}, {PF, 1}};
  // CF and OF always get the same value: 1 when the product does not fit in the lower half or the
  // single destination register, 0 when it does.
  auto carry = [](std::uint32_t set) { return Words{{CF, set}, {OF, set}}; };
  // The signed cases show that the upper half alone does not decide the carry. -1 by -128 is 128:
  // AX is 0x0080, but AL read as signed is -128, so CF and OF are set although AH is 0. 3 by -2 is
  // -6: DX is 0xFFFF, the plain sign extension of 0xFFFA, so they are clear. 0x40000000 by -2 is
  // exactly -2^31, which still fits.
  const Case cases[] = {
      {"MUL BL: 0x80 by 2",
       {0xF6, 0xE3},
       Words{{EAX, 0x12345680}, {EBX, 2}} + kept,
       Words{{EAX, 0x12340100}} + carry(1)},
      {"MUL BL: 0x80 by 1",
       {0xF6, 0xE3},
       Words{{EAX, 0x12345680}, {EBX, 1}} + kept,
       Words{{EAX, 0x12340080}} + carry(0)},
      {"MUL BX keeps the upper halves",
       {0x66, 0xF7, 0xE3},
       Words{{EAX, 0xAAAA8000}, {EBX, 4}, {EDX, 0xDDDD1111}} + kept,
       Words{{EAX, 0xAAAA0000}, {EDX, 0xDDDD0002}} + carry(1)},
      {"MUL EBX with a zero product leaves ZF",
       {0xF7, 0xE3},
       {{EAX, 0}, {EBX, 5}, {EDX, 7}, {ZF, 0}},
       Words{{EDX, 0}} + carry(0)},
      {"IMUL BL: -1 by -128",
       {0xF6, 0xEB},
       Words{{EAX, 0x123456FF}, {EBX, 0x80}} + kept,
       Words{{EAX, 0x12340080}} + carry(1)},
      {"IMUL BL: -1 by 1",
       {0xF6, 0xEB},
       Words{{EAX, 0x123456FF}, {EBX, 1}} + kept,
       Words{{EAX, 0x1234FFFF}} + carry(0)},
      {"IMUL EBX: 0x10000 by 0x8000 overflows with EDX 0",
       {0xF7, 0xEB},
       Words{{EAX, 0x10000}, {EBX, 0x8000}} + kept,
       Words{{EAX, 0x80000000}, {EDX, 0}} + carry(1)},
      {"IMUL EAX,EBX,-1", {0x6B, 0xC3, 0xFF}, Words{{EBX, 5}} + kept, Words{{EAX, 0xFFFFFFFB}} + carry(0)},
      {"IMUL AX,BX keeps the upper half",
       {0x66, 0x0F, 0xAF, 0xC3},
       Words{{EAX, 0x12340003}, {EBX, 0x55550004}} + kept,
       Words{{EAX, 0x1234000C}} + carry(0)},
      {"IMUL AX,BX,0x100",
       {0x66, 0x69, 0xC3, 0x00, 0x01},
       Words{{EAX, 0x12345678}, {EBX, 0x0100}} + kept,
       Words{{EAX, 0x12340000}} + carry(1)},
      {"IMUL ECX,[disp32],-2 gives -2^31",
       join({{0x69, 0x0D}, d32(DATA + 0x10), d32(0xFFFFFFFE)}),
       kept,
       Words{{ECX, 0x80000000}} + carry(0),
       {{DATA + 0x10, 0x40000000}}},
      {"IMUL EDX,FS:[EAX]",
       {0x64, 0x0F, 0xAF, 0x10},
       Words{{FS_BASE, 0x100}, {EAX, DATA}, {EDX, 0x10000}} + kept,
       Words{{EDX, 0}} + carry(1),
       {{DATA + 0x100, 0x10000}}},
      {"IMUL word [EBX+disp8]: 3 by -2",
       {0x66, 0xF7, 0x6B, 0x04},
       Words{{EBX, DATA + 0x20}, {EAX, 0x11110003}, {EDX, 0x22220000}} + kept,
       Words{{EAX, 0x1111FFFA}, {EDX, 0x2222FFFF}} + carry(0),
       {{DATA + 0x24, 0x5A5AFFFE}}},
  };
  for (const Case& c : cases) expectCase(c);
}

// Division writes no flag: the prepared flags, all set, stay.
TEST_P(MultiplyDivide, Division) {
  // Quotients round toward zero and the remainder takes the dividend's sign: -7 by 2 gives -3 and
  // -1, so AX is 0xFFFD and DX 0xFFFF. Byte forms put the quotient in AL and the remainder in AH:
  // 0x0105 by 0x10 leaves 0x0510 in AX. In the last case EAX is both address and dividend: its low
  // word 0x0040 is 64, and 64 by 3 is 21 remainder 1.
  const Case cases[] = {
      {"IDIV BX: -7 by 2",
       {0x66, 0xF7, 0xFB},
       {{EDX, 0x1111FFFF}, {EAX, 0x2222FFF9}, {EBX, 2}},
       {{EAX, 0x2222FFFD}, {EDX, 0x1111FFFF}}},
      {"IDIV EBX: 100 by -1", {0xF7, 0xFB}, {{EDX, 0}, {EAX, 100}, {EBX, 0xFFFFFFFF}}, {{EAX, 0xFFFFFF9C}, {EDX, 0}}},
      {"DIV EBX: a 64-bit dividend", {0xF7, 0xF3}, {{EDX, 1}, {EAX, 5}, {EBX, 0x10}}, {{EAX, 0x10000000}, {EDX, 5}}},
      {"DIV BL", {0xF6, 0xF3}, {{EAX, 0x12340105}, {EBX, 0x10}}, {{EAX, 0x12340510}}},
      {"IDIV byte [disp32]: -10 by -3",
       join({{0xF6, 0x3D}, d32(DATA + 0x30)}),
       {{EAX, 0x1234FFF6}},
       {{EAX, 0x1234FF03}},
       {{DATA + 0x30, 0x5A5A5AFD}}},
      {"DIV word FS:[EAX]",
       {0x64, 0x66, 0xF7, 0x30},
       {{FS_BASE, 0x100}, {EAX, DATA + 0x40}, {EDX, 0}},
       {{EAX, (DATA & 0xFFFF0000) | 0x15}, {EDX, 1}},
       {{DATA + 0x140, 0x5A5A0003}}},
  };
  for (const Case& c : cases) expectCase(c);
}

// A fault these handlers raise leaves every register and EIP as they were, whether the
// exception mechanism delivers it or returns: returned, the instruction is met again and
// raises again, and then delivered.
TEST_P(MultiplyDivide, FaultsNeverCompleteTheInstruction) {
  struct Fault {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Words in;
    std::uint32_t signo;
    std::int32_t code;
  };
  // Besides zero divisors, these cover quotients too large for their register. 0x0100 by 1 is 256,
  // one more than AL can hold; EDX 2 with EAX 0 divided by 2 is 2^32, one more than EAX can hold;
  // -2^31 by -1 is 2^31, one above the largest signed value. UD2 carries its trap number 6 in the
  // high byte of the signal, while the divide errors are plain SIGFPE.
  const Fault faults[] = {
      {"DIV EBX by 0", {0xF7, 0xF3}, {{EAX, 5}, {EDX, 7}, {EBX, 0}}, SIGFPE, 1},
      {"DIV dword [disp32] by 0", join({{0xF7, 0x35}, d32(DATA + 0x10)}), {{EAX, 5}, {EDX, 7}}, SIGFPE, 1},
      {"IDIV EBX: -2^31 by -1", {0xF7, 0xFB}, {{EDX, 0xFFFFFFFF}, {EAX, 0x80000000}, {EBX, 0xFFFFFFFF}}, SIGFPE, 1},
      {"IDIV BL: 0x8000 by -1", {0xF6, 0xFB}, {{EAX, 0x8000}, {EBX, 0xFF}}, SIGFPE, 1},
      {"DIV BL: 0x0100 by 1", {0xF6, 0xF3}, {{EAX, 0x0100}, {EBX, 1}}, SIGFPE, 1},
      {"IDIV BX: 0x80000000 by -1", {0x66, 0xF7, 0xFB}, {{EDX, 0x8000}, {EAX, 0}, {EBX, 0xFFFF}}, SIGFPE, 1},
      {"DIV EBX: quotient above 32 bits", {0xF7, 0xF3}, {{EDX, 2}, {EAX, 0}, {EBX, 2}}, SIGFPE, 1},
      {"AAM 0", {0xD4, 0x00}, {{EAX, 0x12345678}}, SIGFPE, 1},
      {"UD2", {0x0F, 0x0B}, {}, 0x06000000 | SIGILL, 2},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    // The zero at DATA + 0x10 is the divisor of the memory case; the other cases do not read it.
    Case c{f.what, f.bytes, f.in, {}, {{DATA + 0x10, 0}}};
    prepare(c);
    // Taken after prepare, so it holds the case's inputs; both runs below are compared with this
    // one snapshot.
    std::vector<std::uint32_t> registers = bench.snapshot();
    RecordingMechanism mechanism(false);
    ASSERT_FALSE(run(f.bytes));
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.snapshot(), registers);
    EXPECT_EQ(interpreter()->stopFlag, 0u);
    // The mechanism is kept and only its answer changes, so raised collects the faults of both
    // runs.
    mechanism.deliver = true;
    ASSERT_TRUE(run(f.bytes));
    EXPECT_EQ(restartedAt.address, CODE);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.snapshot(), registers);
    ASSERT_EQ(mechanism.raised.size(), 2u);
    for (const RaisedSignal& raised : mechanism.raised) {
      EXPECT_EQ(static_cast<std::uint32_t>(raised.record()->si_signo), f.signo);
      EXPECT_EQ(raised.record()->si_code, f.code);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raised.record()->si_addr), CODE);
      EXPECT_EQ(raised.current.address, CODE);
      EXPECT_EQ(raised.delivery.address, CODE);
      EXPECT_EQ(raised.inTranslator, 1);
    }
  }
}

// Under a code segment with a base, the exception mechanism is given the instruction's
// linear address, to deliver and restart at; the record names EIP, as the platform's does.
TEST_P(MultiplyDivide, ADivideErrorUnderACodeBaseIsHandedItsLinearAddress) {
  const std::uint32_t base = 0x1000;
  // DIV EBX and UD2 share one set of registers. Only the division needs EBX to be 0; UD2 raises
  // whatever the registers hold.
  for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{0xF7, 0xF3}, {0x0F, 0x0B}}) {
    SCOPED_TRACE(int(bytes[1]));
    Case c{"", bytes, {{EAX, 5}, {EDX, 0}, {EBX, 0}}, {}, {}};
    prepare(c);
    useCodeBase(base);
    RecordingMechanism mechanism(true);
    ASSERT_TRUE(run(bytes));
    ASSERT_EQ(mechanism.raised.size(), 1u);
    // EIP is an offset within the code segment, so the record and EIP show CODE - 0x1000, while
    // the mechanism's addresses have the base added back and equal CODE.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mechanism.raised[0].record()->si_addr), CODE - base);
    EXPECT_EQ(mechanism.raised[0].current.address, CODE);
    EXPECT_EQ(mechanism.raised[0].delivery.address, CODE);
    EXPECT_EQ(restartedAt.address, CODE);
    EXPECT_EQ(eip(), CODE - base);
  }
}

// An operand object whose width the division does not know.
class WideOperand : public X86VoskInterpreterDelegate::OH_RM32 {
 public:
  using X86VoskInterpreterDelegate::OH_RM32::OH_RM32;
  // Only the reported width changes; everything else is inherited from the 32-bit operand, so the
  // handlers meet an otherwise ordinary operand with a size they have no case for.
  std::uint32_t getSize() override { return 64; }
};

TEST_P(MultiplyDivide, UnknownDivisionWidthsAreInternalErrors) {
  // The bytes are DIV EBX, written directly because this test calls the delegate's methods itself
  // instead of going through run.
  std::memcpy(Bench::host(CODE), "\xF7\xF3", 2);
  X86VoskInterpreterDelegate* delegate = &interpreter()->delegate;
  auto* record = beginInterpretedInstruction(interpreter(), CODE);
  // Takes the opcode byte F7 off the record, which leaves the ModRM byte F3 next when the operand
  // object is built from it.
  record->fetch8();
  WideOperand operands(record, delegate->state, delegate->tag);
  // Each EXPECT_EXIT executes its statement in a child process, so the exit ends only that child
  // and the same operand object can serve all four checks. The exit code and the message on stderr
  // must both match, and the message names the method that was called.
  EXPECT_EXIT(delegate->interDiv(&operands), ::testing::ExitedWithCode(1), "Unimplemented 64-bit case in interDiv\n");
  EXPECT_EXIT(delegate->interDiv_unusual(&operands), ::testing::ExitedWithCode(1),
              "Unimplemented 64-bit case in interDiv_unusual\n");
  EXPECT_EXIT(delegate->interIdiv(&operands), ::testing::ExitedWithCode(1), "Unimplemented 64-bit case in interIdiv\n");
  EXPECT_EXIT(delegate->interIdiv_unusual(&operands), ::testing::ExitedWithCode(1),
              "Unimplemented 64-bit case in interIdiv_unusual\n");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, MultiplyDivide, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace
