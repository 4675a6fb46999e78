#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <typeinfo>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "interpreter/Sx86/X86OperandFamilies.h"
#include "softFloat/SoftFloatConversions.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace operandHandlersTest {

using interpbench::Bench;
using interpbench::Scoped;
using namespace x86operands;

namespace {

constexpr std::uint32_t CODE = 0x21000000;
constexpr std::uint32_t DATA = 0x21100000;
constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7;
constexpr std::uint32_t SEGMENT_BASE_WORD = 69;
constexpr std::uint32_t SELECTOR_WORD = 33;

class OperandHandlers : public ::testing::Test {
 protected:
  OperandHandlers() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
    bench.interpreter->runningTag = 0;
  }
  typedef X86NInstruction<InstructionFetchBuffer> Record;

  // An instruction at CODE + 0x100 with its opcode byte consumed, as a decoder handler
  // sees it.
  Record* instruction(std::initializer_list<std::uint8_t> bytes, bool code16 = false) {
    std::uint32_t at = CODE + 0x100;
    for (std::uint8_t b : bytes) Bench::host(at++)[0] = b;
    if (code16) {
      bench.interpreter->runningTag |= X86CompatibilityTag::CODE16;
    } else {
      bench.interpreter->runningTag &= ~X86CompatibilityTag::CODE16;
    }
    Record* record = beginInterpretedInstruction(bench.interpreter, CODE + 0x100);
    record->fetch8();
    return record;
  }
  std::uint32_t consumed(Record* record) const { return record->cursor - record->start; }
  std::uint32_t memory32(std::uint32_t address) const {
    std::uint32_t value;
    std::memcpy(&value, Bench::host(address), 4);
    return __builtin_bswap32(value);
  }
  void setMemory32(std::uint32_t address, std::uint32_t value) {
    value = __builtin_bswap32(value);
    std::memcpy(Bench::host(address), &value, 4);
  }
  // [ebx+8] holds 0x11223344 at DS and 0x55667788 at FS.
  void integersAtEbxPlus8() {
  bench.setWord(EBX, 0x40);
  bench.setWord(SEGMENT_BASE_WORD + X86_DS, DATA);
  bench.setWord(SEGMENT_BASE_WORD + X86_FS, DATA + 0x100);
  bench.interpreter->runningTag |= X86CompatibilityTag::DS_BASE;
  setMemory32(DATA + 0x48, 0x11223344);
  setMemory32(DATA + 0x148, 0x55667788);
  }

  Bench bench;
};

// ADD [disp32], imm32 (81 05 d32 i32): whichever operation comes first decodes the
// ModRM operand and then takes the immediate behind the displacement; nothing is read twice.
TEST_F(OperandHandlers, whicheverOperationComesFirstDecodesEverything) {
  enum First { VALUE, ADDRESS, ADDRESS_UNUSUAL, STORE };
  for (First first : {VALUE, ADDRESS, ADDRESS_UNUSUAL, STORE}) {
    SCOPED_TRACE(first);
    Record* record = instruction({0x81, 0x05, 0x10, 0x00, 0x10, 0x21, 0x78, 0x56, 0x34, 0x12});
    RMImm<32> operands(record, bench.state(), &bench.interpreter->runningTag);
    if (first == VALUE) operands.getValue();
    if (first == ADDRESS) operands.getAddressWithReg();
    if (first == ADDRESS_UNUSUAL) operands.getAddressWithRegUnusual();
    if (first == STORE) operands.setValue(0xAABBCCDD);
    EXPECT_EQ(consumed(record), 10u);
    EXPECT_EQ(operands.form, 2u);
    EXPECT_EQ(operands.address, DATA + 0x10);
    EXPECT_EQ(operands.getValue(), 0x12345678u);
    EXPECT_EQ(operands.getAddressWithReg(), DATA + 0x10);
    EXPECT_EQ(consumed(record), 10u);
  }
  EXPECT_EQ(memory32(DATA + 0x10), 0xAABBCCDDu);
}

TEST_F(OperandHandlers, registerViewsKeepTheOtherBitsInEitherByteOrder) {
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    SCOPED_TRACE(mode);
    Scoped<std::uint32_t> order(&swapMode, mode);
    bench.setWord(EAX, 0x11223344);
    // ADD AL,AH (00 E0): the source is AH, the destination AL.
    RMReg<8> add(instruction({0x00, 0xE0}), bench.state(), &bench.interpreter->runningTag);
    EXPECT_EQ(add.getValue(), 0x33u);
    add.setValue(0x1AB);
    EXPECT_EQ(bench.word(EAX), 0x112233ABu);
    // AH through a register-in-opcode class, AX through a ModRM one.
    OpReg<8> ah(instruction({0xFE}), bench.state(), &bench.interpreter->runningTag);
    ah.regNumber = 4;
    ah.setValue(0x5C);
    EXPECT_EQ(bench.word(EAX), 0x11225CABu);
    RM<16> ax(instruction({0xF7, 0xD8}), bench.state(), &bench.interpreter->runningTag);
    ax.setValue(0xFFFF0102);
    EXPECT_EQ(bench.word(EAX), 0x11220102u);
    std::uint32_t raw = bench.context->registers[EAX];
    EXPECT_EQ(raw, mode == SWAP_MODE_SWAPPED ? 0x02012211u : 0x11220102u);
  }
}

TEST_F(OperandHandlers, eightBitImmediatesAreSignExtendedToTheOperandSize) {
  // ADD EAX,-1 / ADD AX,-1 (83 C0 FF).
  Record* record = instruction({0x83, 0xC0, 0xFF});
  RMImm8<32> wide(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(wide.getValue(), 0xFFFFFFFFu);
  EXPECT_EQ(wide.getImmediateUnusual(), 0xFFFFFFFFu);
  EXPECT_EQ(consumed(record), 3u);
  EXPECT_EQ(wide.getSize(), 8u);
  record = instruction({0x83, 0xC0, 0xFF});
  RMImm8<16> narrow(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(narrow.getValueUnusual(), 0x0000FFFFu);
  EXPECT_EQ(consumed(record), 3u);
  EXPECT_EQ(narrow.form, 1u);
  // Writes through setValue only: the Unusual store stays the base's.
  bench.setWord(EAX, 0x12345678);
  narrow.setValueUnusual(0);
  EXPECT_EQ(bench.word(EAX), 0x12345678u);
  narrow.setValue(0xBEEF);
  EXPECT_EQ(bench.word(EAX), 0x1234BEEFu);
}

TEST_F(OperandHandlers, memoryOffsetsFollowTheAddressSize) {
  setMemory32(DATA + 0x40, 0xCAFEF00D);
  // MOV EAX,[moffs] with 32-bit and with 16-bit addressing (DS base DATA).
  bench.setWord(SEGMENT_BASE_WORD + X86_DS, DATA);
  bench.interpreter->runningTag |= X86CompatibilityTag::DS_BASE;
  Record* record = instruction({0xA1, 0x40, 0x00, 0x00, 0x00});
  MoffsLoad<32> wide(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(wide.getValue(), 0xCAFEF00Du);
  EXPECT_EQ(consumed(record), 5u);
  record = instruction({0xA1, 0x40, 0x00, 0xEE, 0xEE}, true);
  bench.interpreter->runningTag |= X86CompatibilityTag::DS_BASE;
  MoffsLoad<32> narrow(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(narrow.getAddress(), 0x40u);
  EXPECT_EQ(narrow.getValueUnusual(), 0xCAFEF00Du);
  EXPECT_EQ(consumed(record), 3u);
  // The store form takes the offset on whichever call comes first.
  record = instruction({0xA3, 0x44, 0x00, 0x00, 0x00});
  MoffsStore<16> store(record, bench.state(), &bench.interpreter->runningTag);
  store.setValue(0x1234);
  EXPECT_EQ(memory32(DATA + 0x44), 0x1234u);
  bench.setWord(EAX, 0xAAAA5555);
  EXPECT_EQ(store.getValue(), 0x5555u);
  EXPECT_EQ(consumed(record), 5u);
}

TEST_F(OperandHandlers, fetchesOfImmediatesDisplacementsAndOffsetsAreKept) {
  Record* record = instruction({0x68, 0x78, 0x56, 0x34, 0x12});
  Immediate<32, false> push(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(push.getValue(), 0x12345678u);
  EXPECT_EQ(push.getValueUnusual(), 0x12345678u);
  EXPECT_EQ(consumed(record), 5u);

  record = instruction({0x6A, 0xF0});
  Immediate<8, false> byte(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(byte.getValue(), 0xF0u);

  record = instruction({0xEB, 0xFE});
  Relative<8> jump(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(jump.getValue(), 0xFFFFFFFEu);
  EXPECT_EQ(jump.getDisplacement(), 0xFFFFFFFEu);
  EXPECT_EQ(consumed(record), 2u);

  record = instruction({0xE9, 0x00, 0x80}, true);
  Relative<16> near(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(near.getDisplacement(), 0xFFFF8000u);
  EXPECT_EQ(near.getValue(), 0xFFFF8000u);
  EXPECT_EQ(consumed(record), 3u);

  // MOV ES,[disp32] reads its source once.
  setMemory32(DATA + 0x80, 0x0000002B);
  record = instruction({0x8E, 0x05, 0x80, 0x00, 0x10, 0x21});
  SregRM16 load(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(load.getValue(), 0x2Bu);
  EXPECT_EQ(load.getValueUnusual(), 0x2Bu);
  EXPECT_EQ(load.segment, X86_ES);
  EXPECT_EQ(consumed(record), 6u);
}

TEST_F(OperandHandlers, segmentLoadsStoreTheZeroExtendedSelector) {
  Record* record = instruction({0x1F});
  SegmentRegister<X86_DS> ds(record, bench.state(), &bench.interpreter->runningTag);
  bench.setWord(SELECTOR_WORD + X86_DS, 0xFFFFFFFF);
  bench.setWord(SEGMENT_BASE_WORD + X86_DS, 0x1000);
  ds.setValue(0xFFFF002B);
  EXPECT_EQ(bench.word(SELECTOR_WORD + X86_DS), 0x0000002Bu);
  EXPECT_EQ(ds.getValue(), 0x2Bu);
  // No descriptor tables: the descriptor reads as zero, so the base is 0.
  EXPECT_EQ(bench.word(SEGMENT_BASE_WORD + X86_DS), 0u);
  EXPECT_EQ(ds.getSize(), 16u);

  // MOV EAX,FS: the register takes the selector whole when the decoder says so.
  bench.setWord(SELECTOR_WORD + X86_FS, 0x63);
  for (std::uint32_t whole : {0u, 1u}) {
    bench.setWord(EAX, 0xAAAAAAAA);
    RM16Sreg move(instruction({0x8C, 0xE0}), bench.state(), &bench.interpreter->runningTag);
    move.wholeRegister = whole;
    EXPECT_EQ(move.getValue(), 0x63u);
    move.setValue(move.getValue());
    EXPECT_EQ(bench.word(EAX), whole ? 0x63u : 0xAAAA0063u);
  }
}

TEST_F(OperandHandlers, segmentsOfOrdinaryAndUnusualOperations) {
  bench.setWord(EBP, DATA);
  bench.setWord(ESI, DATA + 0x100);
  bench.setWord(SEGMENT_BASE_WORD + X86_SS, 0x40);
  bench.setWord(SEGMENT_BASE_WORD + X86_DS, 0x80);
  bench.setWord(SEGMENT_BASE_WORD + X86_FS, 0x10);
  bench.setWord(SEGMENT_BASE_WORD + X86_ES, 0x20);
  struct Case {
    const char* name;
    std::initializer_list<std::uint8_t> bytes;  // INC dword [...]
    std::int32_t override;                      // segment number, -1 none
    std::uint64_t tagBits;
    std::uint32_t ordinary, unusual;
  } cases[] = {
      {"[ebp+8], no override", {0xFF, 0x45, 0x08}, -1, 0, DATA + 8, DATA + 8},
      {"[ebp+8], SS base in use", {0xFF, 0x45, 0x08}, -1, X86CompatibilityTag::SS_BASE, DATA + 0x48, DATA + 0x48},
      {"[esp], SS base in use", {0xFF, 0x04, 0x24}, -1, X86CompatibilityTag::SS_BASE, 0x40, 0x40},
      {"[esi], DS base in use", {0xFF, 0x06}, -1, X86CompatibilityTag::DS_BASE, DATA + 0x180, DATA + 0x180},
      {"FS:[esi]", {0xFF, 0x06}, X86_FS, 0, DATA + 0x100, DATA + 0x110},
      {"ES:[ebp+8] without ES base", {0xFF, 0x45, 0x08}, X86_ES, 0, DATA + 8, DATA + 8},
      {"ES:[ebp+8] with ES base", {0xFF, 0x45, 0x08}, X86_ES, X86CompatibilityTag::ES_BASE, DATA + 8, DATA + 0x28},
      {"DS:[ebp+8], both bases",
       {0xFF, 0x45, 0x08},
       X86_DS,
       X86CompatibilityTag::DS_BASE | X86CompatibilityTag::SS_BASE,
       DATA + 0x48,
       DATA + 0x88},
  };
  bench.setWord(ESP, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record* record = instruction(c.bytes);
    bench.interpreter->runningTag = c.tagBits;
    if (c.override >= 0) record->setSegmentOverride(static_cast<std::uint32_t>(c.override));
    RM<32> operand(record, bench.state(), &bench.interpreter->runningTag);
    EXPECT_EQ(operand.getAddressUnusual(), c.unusual);
    EXPECT_EQ(operand.getAddress(), c.ordinary);
  }
}

TEST_F(OperandHandlers, registerAndMemoryReadsOfTheModRMClasses) {
  bench.setWord(EBX, DATA + 0x200);
  bench.setWord(ECX, 0x11112385);
  setMemory32(DATA + 0x200, 0x8899AABB);
  // MOVZX EAX, byte [ebx] and MOVZX EAX, CX: the source at its own width, zero-extended.
  Record* record = instruction({0xB6, 0x03});
  RegRM<32, 8> fromMemory(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(fromMemory.getValue(), 0xBBu);
  std::uint32_t operand = 0, reg = 9;
  EXPECT_EQ(fromMemory.resolveOperands(&operand, &reg), 2u);
  EXPECT_EQ(operand, DATA + 0x200);
  EXPECT_EQ(reg, EAX);
  fromMemory.setValue(0x7F);
  EXPECT_EQ(bench.word(EAX), 0x7Fu);
  RegRM<32, 16> fromRegister(instruction({0xB7, 0xD1}), bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(fromRegister.getValue(), 0x2385u);
  EXPECT_EQ(fromRegister.reg, EDX);
  // SHL byte [ebx],CL takes CL as the count; the one-classes give 1.
  RMCount<8, true> byCL(instruction({0xD2, 0x23}), bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(byCL.getValue(), 0x85u);
  byCL.setValue(0x01);
  EXPECT_EQ(memory32(DATA + 0x200), 0x8899AA01u);
  RMCount<32, false> byOne(instruction({0xD1, 0xE0}), bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(byOne.getValue(), 1u);
  // SMSW [ebx] stores two bytes; SMSW EAX the whole register.
  RMStore16<32> toMemory(instruction({0x01, 0x23}), bench.state(), &bench.interpreter->runningTag);
  toMemory.setValue(0xFFFF1234);
  EXPECT_EQ(memory32(DATA + 0x200), 0x88991234u);
  RMStore16<32> toRegister(instruction({0x01, 0xE0}), bench.state(), &bench.interpreter->runningTag);
  toRegister.setValue(0x80050033);
  EXPECT_EQ(bench.word(EAX), 0x80050033u);
}

}  // namespace

namespace {

// Every class name the instruction description lists, built from its family template.
struct NamedClass {
  const char* name;
  std::uint32_t family, bits, argument;
  X86OperandHandler* (*make)(X86OperandHandler::Record*, DelegateState*, std::uint64_t*);
};

// The general classes only: the memory-operand and the MMX and SSE classes have tests of
// their own.
const NamedClass NAMED_CLASSES[] = {
#define X86_OPERAND_CLASS(name, family, bits, argument)                                         \
  {#name, family, bits, argument,                                                               \
   [](X86OperandHandler::Record* r, DelegateState* s, std::uint64_t* t) -> X86OperandHandler* { \
     return new X86OperandClass<family, bits, argument>::Type(r, s, t);                         \
   }},
#define X86_MEMORY_OPERAND_CLASS(name, family, bits, argument)
#define X86_SIMD_OPERAND_CLASS(name, family, bits, argument)
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_SIMD_OPERAND_CLASS
#undef X86_MEMORY_OPERAND_CLASS
#undef X86_OPERAND_CLASS
};

// The operand size each class reports: the size in its name, but the count of the count
// classes, the 8-bit immediate of the sign-extending classes, the port of the port classes,
// the selector of the segment classes and the 32 bits of control and debug registers.
std::uint32_t expectedSize(const NamedClass& c) {
  switch (c.family) {
    case 3:
    case 18:
      return 16;
    case 5:
      return c.argument == 8 ? 8 : c.bits;
    case 7:
      return 8;
    case 12:
      return c.argument <= 1 ? 16 : 8;
    case 17:
      return c.argument == STRING_INS ? 16 : c.bits;
    case 19:
      return 32;
    case 20:
      return 0;
    default:
      return c.bits;
  }
}

TEST_F(OperandHandlers, everyListedClassHasItsFamilysOperations) {
  EXPECT_EQ(sizeof NAMED_CLASSES / sizeof NAMED_CLASSES[0], 96u);
  Record* record = instruction({0x90});
  for (const NamedClass& c : NAMED_CLASSES) {
    SCOPED_TRACE(c.name);
    X86OperandHandler* operands = c.make(record, bench.state(), &bench.interpreter->runningTag);
    EXPECT_EQ(operands->getSize(), expectedSize(c));
    EXPECT_EQ(operands->getKind(), 0u);
    // The x87 stores keep the base's behaviour in every general class.
    floatx80 value = {0, 0};
    operands->setExtendedUnusual(value, nullptr, true);
    operands->setDoubleUnusual(1.0, nullptr, true);
    delete operands;
  }
  EXPECT_EQ(consumed(record), 1u);
}

TEST_F(OperandHandlers, stringOperandsFollowTheAddressSize) {
  bench.setWord(ESI, 0xABCD0010);
  bench.setWord(EDI, 0x00000020 + DATA);
  bench.setWord(EAX, 0x11223344);
  bench.setWord(EDX, 0x55660378);
  bench.setWord(SEGMENT_BASE_WORD + X86_DS, DATA);
  bench.setWord(SEGMENT_BASE_WORD + X86_ES, 0x100);
  setMemory32(DATA + 0x10, 0xA1A2A3A4);
  setMemory32(DATA + 0x20, 0xB1B2B3B4);
  setMemory32(DATA + 0x120, 0xC1C2C3C4);
  // LODSW with 16-bit addressing: SI alone, DS base added for the read.
  Record* record = instruction({0xAD}, true);
  bench.interpreter->runningTag |= X86CompatibilityTag::DS_BASE;
  String<16, STRING_LODS> lods(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(lods.getAddress(), 0x0010u);
  EXPECT_EQ(lods.getValue(), 0xA3A4u);
  // MOVSD with 32-bit addressing: ESI and EDI whole.
  record = instruction({0xA5});
  String<32, STRING_MOVS> movs(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(movs.getAddress(), 0xABCD0010u);
  EXPECT_EQ(movs.getAddressWithReg(), DATA + 0x20);
  // SCASB reads ES:EDI, with ES's base when the tag marks it.
  record = instruction({0xAE});
  bench.interpreter->runningTag |= X86CompatibilityTag::ES_BASE;
  String<8, STRING_SCAS> scas(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(scas.getAddress(), DATA + 0x20);
  EXPECT_EQ(scas.getValue(), 0xC4u);
  // STOSW stores the accumulator; INSB reads its port from DX.
  String<16, STRING_STOS> stos(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(stos.getValue(), 0x3344u);
  EXPECT_EQ(stos.getAddressWithReg(), DATA + 0x20);
  String<8, STRING_INS> ins(record, bench.state(), &bench.interpreter->runningTag);
  ins.regNumber = EDX;
  EXPECT_EQ(ins.getValue(), 0x0378u);
  EXPECT_EQ(consumed(record), 1u);
}

TEST_F(OperandHandlers, plantedRegistersAndRegisterImmediates) {
  bench.setWord(EAX, 0xAAAAAAAA);
  bench.setWord(EBX, 0x12345678);
  // XCHG BX,AX: reads the source number, writes the destination number.
  RegReg<16> exchange(instruction({0x93}, true), bench.state(), &bench.interpreter->runningTag);
  exchange.regNumber = EBX;
  exchange.destNumber = EAX;
  EXPECT_EQ(exchange.getValue(), 0x5678u);
  exchange.storeValue(exchange.getValue());
  EXPECT_EQ(bench.word(EAX), 0xAAAA5678u);
  // MOV BH,0x9C: the immediate once, the register from the opcode.
  Record* record = instruction({0xB7, 0x9C, 0x90});
  OpRegImm<8> move(record, bench.state(), &bench.interpreter->runningTag);
  move.regNumber = 7;
  EXPECT_EQ(move.getValue(), 0x9Cu);
  EXPECT_EQ(move.getValue(), 0x9Cu);
  EXPECT_EQ(consumed(record), 2u);
  move.setValue(move.getValue());
  EXPECT_EQ(bench.word(EBX), 0x12349C78u);
  // IN AX,0x60 keeps its port byte; the result goes to AX.
  record = instruction({0xE5, 0x60, 0x90}, true);
  Port<16, PORT_FROM_PORT8> in(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(in.getValue(), 0x60u);
  EXPECT_EQ(in.getValue(), 0x60u);
  EXPECT_EQ(consumed(record), 2u);
  in.storeValue(0xFFFF0102);
  EXPECT_EQ(bench.word(EAX), 0xAAAA0102u);
  // PUSH ESP reads the stack pointer.
  bench.setWord(ESP, 0xBFFF0000);
  StackPointer<32> esp(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(esp.getValue(), 0xBFFF0000u);
}

// CMPXCHG8B [ebx+8] with a 16-bit and a 32-bit operand size: whichever operation comes
// first decodes the operand once; values are N bits at the default or override segment.
TEST_F(OperandHandlers, integersInMemoryOfSixteenAndThirtyTwoBits) {
  integersAtEbxPlus8();
  enum First { VALUE, VALUE_UNUSUAL, ADDRESS, STORE };
  for (First first : {VALUE, VALUE_UNUSUAL, ADDRESS, STORE}) {
    SCOPED_TRACE(first);
    Record* record = instruction({0xC7, 0x4B, 0x08, 0x90});
    record->setSegmentOverride(X86_FS);
    IntegerMemory<32> operand(record, bench.state(), &bench.interpreter->runningTag);
    if (first == VALUE) {
      EXPECT_EQ(operand.getValue(), 0x11223344u);
    } else if (first == VALUE_UNUSUAL) {
      EXPECT_EQ(operand.getValueUnusual(), 0x55667788u);
    } else if (first == ADDRESS) {
      EXPECT_EQ(operand.getAddress(), DATA + 0x48);
    } else {
      operand.setValue(0x11223344);
    }
    EXPECT_EQ(consumed(record), 3u);
    EXPECT_EQ(operand.decoded, 1u);
    EXPECT_EQ(operand.getAddressUnusual(), DATA + 0x148);
    EXPECT_EQ(operand.getSize(), 32u);
    EXPECT_EQ(operand.getKind(), 3u);
    EXPECT_EQ(consumed(record), 3u);
  }
  Record* record = instruction({0xC7, 0x4B, 0x08});
  record->setSegmentOverride(X86_FS);
  IntegerMemory<16> word(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(word.getValue(), 0x3344u);
  EXPECT_EQ(word.getValueUnusual(), 0x7788u);
  word.setValue(0xFFFFABCD);
  word.setValueUnusual(0x0102);
  EXPECT_EQ(memory32(DATA + 0x48), 0x1122ABCDu);
  EXPECT_EQ(memory32(DATA + 0x148), 0x55660102u);
  EXPECT_EQ(word.getSize(), 16u);
  EXPECT_EQ(word.getKind(), 3u);
}

// The byte of CLFLUSH, INVLPG and PREFETCH reads and writes one byte at either segment;
// the state image of FXSAVE and FXRSTOR is addressed as a 32-bit integer.
TEST_F(OperandHandlers, theAddressedByteAndTheStateImage) {
  integersAtEbxPlus8();
  Record* record = instruction({0xAE, 0x4B, 0x08});
  record->setSegmentOverride(X86_FS);
  X86OperandClass<21, 8, 0>::Type byte(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(byte.getValue(), 0x44u);
  EXPECT_EQ(byte.getValueUnusual(), 0x88u);
  byte.setValue(0xFFFFFFAB);
  byte.setValueUnusual(0x01);
  EXPECT_EQ(memory32(DATA + 0x48), 0x112233ABu);
  EXPECT_EQ(memory32(DATA + 0x148), 0x55667701u);
  EXPECT_EQ(consumed(record), 3u);
  EXPECT_EQ(byte.getSize(), 8u);
  EXPECT_EQ(byte.getKind(), 3u);

  record = instruction({0xAE, 0x4B, 0x08});
  X86OperandClass<21, 32, 1>::Type image(record, bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(image.getAddress(), DATA + 0x48);
  EXPECT_EQ(image.getValue(), 0x112233ABu);
  EXPECT_EQ(image.getSize(), 32u);
  EXPECT_EQ(image.getKind(), 3u);
  EXPECT_EQ(consumed(record), 3u);
}

// The MMX and SSE classes: a type of their own each, every base operation giving 0 without
// reading a byte, and the two slots after the base's giving 0.
TEST_F(OperandHandlers, mmxAndSseClassesCarryNoBehaviour) {
  std::set<const std::type_info*> types;
  std::uint32_t count = 0;
  auto check = [&](const char* name, auto* operands) {
    SCOPED_TRACE(name);
    ++count;
    types.insert(&typeid(*operands));
    EXPECT_EQ(operands->getValue(), 0u);
    EXPECT_EQ(operands->getAddress(), 0u);
    EXPECT_EQ(operands->decode(), 0u);
    EXPECT_EQ(operands->getSize(), 0u);
    EXPECT_EQ(operands->getKind(), 0u);
    EXPECT_EQ(operands->extraOperation1(), 0u);
    EXPECT_EQ(operands->extraOperation2(), 0u);
  };
#define X86_OPERAND_CLASS(name, family, bits, argument)
#define X86_MEMORY_OPERAND_CLASS(name, family, bits, argument)
#define X86_SIMD_OPERAND_CLASS(name, family, bits, argument)                                                       \
  {                                                                                                                \
    Record* record = instruction({0x58, 0xC1});                                                                    \
    X86OperandClass<family, bits, argument>::Type operands(record, bench.state(), &bench.interpreter->runningTag); \
    check(#name, &operands);                                                                                       \
    EXPECT_EQ(consumed(record), 1u);                                                                               \
  }
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_SIMD_OPERAND_CLASS
#undef X86_MEMORY_OPERAND_CLASS
#undef X86_OPERAND_CLASS
  EXPECT_EQ(count, 37u);
  EXPECT_EQ(types.size(), 37u);
}

TEST_F(OperandHandlers, aSegmentRegisterStoreHonoursItsOverride) {
  // MOV FS:[ebx],DS: the store goes to FS, the ordinary one to DS.
  bench.setWord(EBX, 0x40);
  bench.setWord(SELECTOR_WORD + X86_DS, 0x2B);
  bench.setWord(SEGMENT_BASE_WORD + X86_FS, DATA);
  bench.setWord(SEGMENT_BASE_WORD + X86_DS, DATA + 0x100);
  bench.interpreter->runningTag |= X86CompatibilityTag::DS_BASE;
  Record* record = instruction({0x8C, 0x1B});
  record->setSegmentOverride(X86_FS);
  RM16Sreg move(record, bench.state(), &bench.interpreter->runningTag);
  move.setValueUnusual(move.getValue());
  EXPECT_EQ(memory32(DATA + 0x40), 0x2Bu);
  move.setValue(0x33);
  EXPECT_EQ(memory32(DATA + 0x140), 0x33u);
  EXPECT_EQ(consumed(record), 2u);
}

}  // namespace

namespace {

// The x87 stack registers: ST(i) of the ModRM byte from TOP, the indefinite value with the
// empty flag for an empty register, writes to ST(0) or ST(i) that mark the register valid
// only when asked and drop a double's exact-integer shadow.
TEST_F(OperandHandlers, x87StackRegisters) {
  std::uint64_t& tag = bench.interpreter->runningTag;
  tag = X86CompatibilityTag::F80 | x87::validBit(1) | x87::shadowBit(6) | (std::uint64_t(6) << 41);
  const floatx80 seven = int64_to_floatx80(7);
  x87::writeExtended(bench.context, x87::extendedSlot(1), seven);
  x87::writeDouble(bench.context, x87::doubleSlot(1), 7.0);
  Record* record = instruction({0xD8, 0xC3});  // ST(3)
  X87Register<false> source(record, bench.state(), &tag);
  floatx80 value;
  std::uint8_t empty = 9;
  source.getExtended(&value, nullptr, &empty);
  EXPECT_EQ(empty, 0u);
  EXPECT_EQ(value.low, seven.low);
  EXPECT_EQ(value.high, seven.high);
  double number = 0;
  EXPECT_EQ(source.getDouble(&number, nullptr, &empty), 7.0);
  EXPECT_EQ(source.getSize(), 80u);
  EXPECT_EQ(source.getKind(), 1u);
  // ST(0) (register 6) is written, not ST(3); without markValid it stays empty.
  source.setDouble(2.5, nullptr, false);
  EXPECT_EQ(x87::readDouble(bench.context, x87::doubleSlot(6)), 2.5);
  EXPECT_EQ(tag & x87::validBit(6), 0u);
  EXPECT_EQ(tag & x87::shadowBit(6), 0u);

  Record* other = instruction({0xDC, 0xCA});  // ST(2): register 0, empty
  X87Register<true> destination(other, bench.state(), &tag);
  destination.getExtended(&value, nullptr, &empty);
  EXPECT_EQ(empty, 1u);
  EXPECT_EQ(value.high, 0xFFFF);
  EXPECT_EQ(value.low, 0xC000000000000000ULL);
  destination.getDouble(&number, nullptr, &empty);
  EXPECT_EQ(x87::bitsOfDouble(number), x87::DOUBLE_INDEFINITE);
  destination.setExtended(seven, nullptr, true);
  EXPECT_NE(tag & x87::validBit(0), 0u);
  EXPECT_EQ(x87::readExtended(bench.context, x87::extendedSlot(0)).low, seven.low);
  EXPECT_EQ(destination.getKind(), 4u);
}

// Integers and floats in memory as x87 operands: exact integer conversion (a double under
// a record of its own), float conversions under the caller's record, ten bytes for 80 bits
// and the override segment for the prefixed stores.
TEST_F(OperandHandlers, x87MemoryOperands) {
  integersAtEbxPlus8();
  setMemory32(DATA + 0x48, 0x0000FFFF);
  SoftFloatStatus status = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
  floatx80 value;
  double number;
  std::uint8_t empty = 9;
  IntegerMemory<16> word(instruction({0xDE, 0x43, 0x08}), bench.state(), &bench.interpreter->runningTag);
  word.getExtended(&value, &status, &empty);
  EXPECT_EQ(empty, 0u);
  EXPECT_EQ(value.high, 0xBFFF) << "0xFFFF is -1";
  EXPECT_EQ(value.low, 0x8000000000000000ULL);

  setMemory32(DATA + 0x48, 0xFFFFFFFF);
  setMemory32(DATA + 0x4C, 0x7FFFFFFF);
  IntegerMemory<64> quad(instruction({0xDF, 0x6B, 0x08}), bench.state(), &bench.interpreter->runningTag);
  EXPECT_EQ(quad.getDouble(&number, &status, &empty), 9223372036854775808.0);
  EXPECT_EQ(status.raisedFlags | status.accumulatedFlags, 0u) << "the caller's record is left alone";

  setMemory32(DATA + 0x48, 0x7F800001);  // a signalling NaN
  FloatMemory<32> single(instruction({0xD9, 0x43, 0x08}), bench.state(), &bench.interpreter->runningTag);
  single.getExtended(&value, &status, &empty);
  EXPECT_NE(status.raisedFlags & softFloatFlagInvalid, 0u);
  EXPECT_EQ(value.low >> 62, 3u) << "made quiet";
  EXPECT_EQ(single.getKind(), 2u);

  Record* record = instruction({0xDB, 0x7B, 0x08});
  record->setSegmentOverride(X86_FS);
  FloatMemory<80> extended(record, bench.state(), &bench.interpreter->runningTag);
  for (std::uint32_t i = 0; i < 16; i += 4) {
    setMemory32(DATA + 0x48 + i, 0xEEEEEEEE);
    setMemory32(DATA + 0x148 + i, 0xEEEEEEEE);
  }
  extended.setExtended(int64_to_floatx80(-3), &status, true);
  EXPECT_EQ(memory32(DATA + 0x48), 0u);
  EXPECT_EQ(memory32(DATA + 0x4C), 0xC0000000u);
  EXPECT_EQ(memory32(DATA + 0x50), 0xEEEEC000u) << "sign and exponent 0xC000 in two bytes";
  extended.setDoubleUnusual(1.0, &status, true);
  EXPECT_EQ(memory32(DATA + 0x14C), 0x80000000u);
  EXPECT_EQ(memory32(DATA + 0x150), 0xEEEE3FFFu);
  extended.getExtended(&value, &status, &empty);
  EXPECT_EQ(value.high, 0xC000);
}

}  // namespace

}  // namespace operandHandlersTest
