// The stack builders against the interpreter (the stack table's cases and seeded states at
// both operand sizes in both code sizes) and the IR they leave: POP into memory based on
// ESP and into the stack pointer, PUSHA and POPA, a 16-bit stack, POPF's block ends and the
// frame-pointer check of memory-ordered code.
#include <cstring>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

using namespace singleinstruction;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t SP0 = STACK + 0x800;  // the fixture's ESP

class StackBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {};

TEST_F(StackBuilders, AgreeWithTheInterpreterOnTheStackTable) { agreesOnTable("stack"); }

TEST_F(StackBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  const oracle::SeededForm forms[] = {
      {"push eax", {0x50}},
      {"push bp", {0x66, 0x55}},
      {"pop ecx", {0x59}},
      {"pop dx", {0x66, 0x5A}},
      {"push dword [ebx]", {0xFF, 0x33}},
      {"pop word [ebx+esi*4]", {0x66, 0x8F, 0x04, 0xB3}},
      {"push -128", {0x6A, 0x80}},
      {"66 push 0x8001", {0x66, 0x68, 0x01, 0x80}},
      {"pushad", {0x60}},
      {"popaw", {0x66, 0x61}},
      {"pushfd", {0x9C}},
      {"popfw", {0x66, 0x9D}},
      {"push ds", {0x1E}},
      {"16-bit code: push ax", {0x50}, {}, Tag::CODE16},
      {"16-bit code: push ecx", {0x66, 0x51}, {}, Tag::CODE16},
      {"16-bit code: pop si", {0x5E}, {}, Tag::CODE16},
      {"16-bit code: 66 pop edi", {0x66, 0x5F}, {}, Tag::CODE16},
      {"16-bit code: pusha", {0x60}, {}, Tag::CODE16},
      {"16-bit code: popad", {0x66, 0x61}, {}, Tag::CODE16},
      {"16-bit code: pushf", {0x9C}, {}, Tag::CODE16},
      {"16-bit code: push imm8", {0x6A, 0xFF}, {}, Tag::CODE16},
  };
  for (const oracle::SeededForm& form : forms) agreesOnRandomStates(form, 63, 6, {REG_EBX}, {REG_ESI});
}

// Each pops 0x25200040 (0xAABB at 16 bits) from SP0.
TEST_F(StackBuilders, PopsIntoMemoryAndIntoTheStackPointer) {
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t esp;
    std::uint32_t storedAt;  // 0: nothing stored
  } cases[] = {
      {"pop [esp+4] stores at the incremented ESP + 4", {0x8F, 0x44, 0x24, 0x04}, SP0 + 4, SP0 + 8},
      {"66 pop [esp+4]", {0x66, 0x8F, 0x44, 0x24, 0x04}, SP0 + 2, SP0 + 6},
      {"pop esp", {0x5C}, 0x25200040, 0},
      {"8F C4 ends with the popped value", {0x8F, 0xC4}, 0x25200040, 0},
      {"66 pop sp keeps ESP's upper half", {0x66, 0x5C}, ((SP0 + 2) & 0xFFFF0000) | 0x0040, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put32(SP0, 0x25200040);
    put32(SP0 + 8, 0);
    put32(SP0 + 6, 0);
    bench.setWord(REG_ESP, SP0);
    const BlockOutcome outcome = run(c.code);
    ASSERT_FALSE(outcome.faulted);
    EXPECT_EQ(outcome.registers[REG_ESP], c.esp);
    if (c.storedAt != 0) {
      const bool word = c.code[0] == 0x66;
      EXPECT_EQ(get(c.storedAt, word ? 2 : 4), word ? 0x40u : 0x25200040u);
    }
  }
}

// A 32-bit item's upper half is no part of the selector: PUSH ES then shows it zero.
TEST_F(StackBuilders, PopOfASegmentRegisterTakesTheItemsLowHalf) {
  put32(SP0, 0xABCD002B);
  bench.setWord(REG_ESP, SP0);
  const BlockOutcome outcome = run({0x07});
  EXPECT_EQ(outcome.registers[REG_ES], 0x2Bu);
  EXPECT_EQ(outcome.registers[REG_ESP], SP0 + 4);
  EXPECT_EQ(data().exitTagFromThread, 1) << "the segment bases come from the thread";
}

TEST_F(StackBuilders, PushadStoresTheOldStackPointerAndPopadSkipsIt) {
  for (std::uint32_t n = 0; n < 8; ++n) bench.setWord(n, 0x1000 * (n + 1));
  bench.setWord(REG_ESP, SP0);
  BlockOutcome outcome = run({0x60});
  EXPECT_EQ(outcome.registers[REG_ESP], SP0 - 32);
  EXPECT_EQ(get32(SP0 - 20), SP0) << "ESP as it was";
  EXPECT_EQ(get32(SP0 - 4), 0x1000u) << "EAX highest";
  EXPECT_EQ(get32(SP0 - 32), 0x8000u) << "EDI lowest";

  for (std::uint32_t n = 0; n < 8; ++n) put32(SP0 + 4 * n, 0xA0 + n);
  bench.setWord(REG_ESP, SP0);
  outcome = run({0x61});
  EXPECT_EQ(outcome.registers[REG_ESP], SP0 + 32) << "not the word at +12";
  EXPECT_EQ(outcome.registers[REG_EDI], 0xA0u);
  EXPECT_EQ(outcome.registers[REG_EBP], 0xA2u);
  EXPECT_EQ(outcome.registers[REG_EBX], 0xA4u);
  EXPECT_EQ(outcome.registers[REG_EAX], 0xA7u);
}

// A PUSHAD that runs off the bottom of the stack faults at its lowest slot, the first it
// stores, and leaves the slots above the bottom as they were.
TEST_F(StackBuilders, PushadOffTheBottomOfTheStackFaultsAtItsLowestSlotBeforeAnyStore) {
  put32(STACK, 0x5A5A5A5A);
  put32(STACK + 0xC, 0x5A5A5A5A);
  bench.setWord(REG_ESP, STACK + 0x10);
  const BlockOutcome outcome = run({0x60});
  ASSERT_TRUE(outcome.faulted);
  EXPECT_EQ(outcome.fault.address, STACK - 0x10u);
  EXPECT_EQ(get32(STACK), 0x5A5A5A5Au) << "EBX's slot";
  EXPECT_EQ(get32(STACK + 0xC), 0x5A5A5A5Au) << "EAX's slot";
}

// Under tag bit 0 the stack pointer is SP: it wraps at 16 bits and ESP's upper half stays;
// the block depends on the stack's width.
TEST_F(StackBuilders, ASixteenBitStackMovesSPAlone) {
  const std::uint64_t tag = Tag::STACK16 | Tag::SS_BASE;
  bench.setWord(REG_SS_BASE, DATA);
  bench.setWord(REG_EAX, 0x11223344);
  bench.setWord(REG_ESP, 0xABCD0010);
  BlockOutcome outcome = run({0x50}, tag);
  EXPECT_EQ(outcome.registers[REG_ESP], 0xABCD000Cu);
  EXPECT_EQ(get32(DATA + 0xC), 0x11223344u);
  EXPECT_EQ(block->tagMask & Tag::STACK16, 0u);

  put16(DATA + 0xFFFE, 0x5A5A);
  bench.setWord(REG_ESP, 0xABCDFFFE);
  outcome = run({0x66, 0x58}, tag);
  EXPECT_EQ(outcome.registers[REG_ESP], 0xABCD0000u);
  EXPECT_EQ(outcome.registers[REG_EAX] & 0xFFFF, 0x5A5Au);
  EXPECT_EQ(block->tagMask & Tag::STACK16, 0u);
}

TEST_F(StackBuilders, PopfAsTheSecondInstructionEndsTheBlockInFrontOfIt) {
  bench.setWord(REG_ESP, SP0);
  const BlockOutcome outcome = run({0x90, 0x9D}, 0, 2);
  EXPECT_EQ(context.exitMode, X86IRConstructorContext::EXIT_AT_RECORDED);
  EXPECT_EQ(context.continuationAddress, CODE + 1);
  EXPECT_EQ(data().exitTagFromThread, 0);
  EXPECT_EQ(outcome.nextAddress, CODE + 1);
  EXPECT_EQ(outcome.registers[REG_ESP], SP0) << "nothing of POPF";
}

// Every flag the file keeps comes from the image (IOPL, VM, VIF and VIP have no words);
// the next block is looked up with the direction flag the thread then holds.
TEST_F(StackBuilders, PopfAsTheFirstInstructionEndsTheBlockAfterItWithTheTagFromTheThread) {
  for (std::uint32_t image : {0xFFFFFFFFu, 0x00000002u}) {
    SCOPED_TRACE(image);
    put32(SP0, image);
    bench.setWord(REG_ESP, SP0);
    const BlockOutcome outcome = run({0x9D, 0x90}, 0, 2);
    EXPECT_EQ(delegate().instructionCount, 1u);
    EXPECT_EQ(data().exitTagFromThread, 1);
    EXPECT_EQ((context.exitTag & Tag::PENDING_UPDATE_MASK) >> Tag::PENDING_UPDATE_SHIFT, 2u);
    EXPECT_EQ(outcome.nextAddress, CODE + 1);
    EXPECT_EQ(outcome.registers[REG_ESP], SP0 + 4);
    const std::uint32_t set = image == 0xFFFFFFFFu ? 1 : 0;
    for (std::uint32_t id : {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF, REG_ID, REG_AC, REG_DF})
      EXPECT_EQ(outcome.registers[id], set) << id;
  }
}

// In memory-ordered code without stack syncing, EBP loaded from memory ends the block with
// two exits to the next instruction; the fall-through one is taken with EBP near ESP and
// enters under tag bit 49. EBP copied from a register goes on.
TEST_F(StackBuilders, EbpFromMemoryEndsTheBlockInMemoryOrderedCode) {
  interpbench::Scoped<std::int32_t> mode(&memoryConsistencyMode, 4);
  interpbench::Scoped<bool> sync(&SYNC_ON_STACK_ACCESSES, false);
  const struct {
    const char* what;
    Bytes code;
    std::uint64_t tag;
    std::uint32_t length;  // 0: the block goes on
  } cases[] = {
      {"mov ebp,[esp+8]", {0x8B, 0x6C, 0x24, 0x08, 0x90}, 0, 4},
      {"pop ebp", {0x5D, 0x90}, 0, 1},
      {"mov ebp,esp", {0x8B, 0xEC, 0x90}, 0, 0},
      {"mov ebp,[esp+8] under tag bit 49", {0x8B, 0x6C, 0x24, 0x08, 0x90}, Tag::EBP_STACK, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put32(SP0 + 8, SP0 + 0x40);
    put32(SP0, SP0 + 0x40);
    bench.setWord(REG_ESP, SP0);
    const BlockOutcome outcome = run(c.code, c.tag, 2);
    if (c.length == 0) {
      EXPECT_EQ(delegate().instructionCount, 2u);
      EXPECT_NE(context.exitMode, X86IRConstructorContext::EXIT_CONDITIONAL);
      continue;
    }
    EXPECT_EQ(delegate().instructionCount, 1u);
    ASSERT_EQ(context.exitMode, X86IRConstructorContext::EXIT_CONDITIONAL);
    EXPECT_EQ(context.continuationAddress, CODE + c.length);
    EXPECT_EQ(context.fallThroughAddress, CODE + c.length);
    EXPECT_EQ(context.exitTag & Tag::EBP_STACK, 0u);
    EXPECT_NE(context.fallThroughTag & Tag::EBP_STACK, 0u);
    EXPECT_EQ(outcome.nextTag & Tag::EBP_STACK, Tag::EBP_STACK) << "EBP lies 0x40 above ESP";
  }
}

}  // namespace
