// AND, OR, XOR, TEST and NOT through the decoder: results, the logic flags, forms and
// prefixes, LOCK, and faults that leave everything as it was.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "InstructionCases.h"

namespace {

using namespace instructioncases;

// Flags of a logic result: OF, AF and CF 0.
std::vector<Word> logicFlags(std::uint32_t sf, std::uint32_t zf, std::uint32_t pf) {
  // SF copies the top bit of the operand at its own size, ZF tells whether that result is zero,
  // and PF is 1 when the lowest byte has an even number of set bits. For XOR AH,AL with 0x33 and
  // 0x44 the result is 0x77: top bit clear, not zero, six bits set, so the row asks for (0, 0, 1).
  // The architecture leaves AF undefined after these instructions; the table holds it to 0.
  return {{OF, 0}, {SF, sf}, {ZF, zf}, {AF, 0}, {PF, pf}, {CF, 0}};
}

// Takes the first list by value and appends to that copy, which joins a row's register result to
// its flags. TEST rows and those with a memory destination pass the flags alone, since no general
// register changes.
std::vector<Word> with(std::vector<Word> words, const std::vector<Word>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The FS rows reach this same address by another way: FS base DATA plus an offset of 0x40 in the
// register.
const std::uint32_t AT = DATA + 0x40;

class Logic : public InstructionTable {};

TEST_P(Logic, Table) {
  // A row gives the name, instruction bytes, input words, expected words, memory before and after,
  // the outcome, and whether the code is 16-bit; trailing fields may be left out. Narrow operands
  // must keep the rest of the register: OR AX,0x8000 turns 0x7FFF0001 into 0x7FFF8001, and SF
  // comes from bit 15. The TEST row on the read-only page expects ZF 1 with EAX all ones, so it
  // needs that page to hold zero there. LOCK XOR at AT + 1 covers a dword that is not aligned.
  // Rows that stop or fault list no expected changes.
  std::vector<Case> cases = {
      {"XOR EAX,EAX", {0x31, 0xC0}, {{EAX, 0x12345678}}, with({{EAX, 0}}, logicFlags(0, 1, 1))},
      {"REP XOR EAX,EAX acts as XOR", {0xF3, 0x31, 0xC0}, {{EAX, 0x12345678}}, with({{EAX, 0}}, logicFlags(0, 1, 1))},
      {"XOR AH,AL changes bits 8-15 only",
       {0x30, 0xC4},
       {{EAX, 0x11223344}},
       with({{EAX, 0x11227744}}, logicFlags(0, 0, 1))},
      {"XOR AH,BL", {0x32, 0xE3}, {{EAX, 0x0000AA00}, {EBX, 0xFF}}, with({{EAX, 0x5500}}, logicFlags(0, 0, 1))},
      {"AND AX,-16 through 83 extends the byte to 0xFFF0",
       {0x66, 0x83, 0xE0, 0xF0},
       {{EAX, 0xABCD1234}},
       with({{EAX, 0xABCD1230}}, logicFlags(0, 0, 1))},
      {"AND AX,-16 through 83 in 16-bit code",
       {0x83, 0xE0, 0xF0},
       {{EAX, 0xABCD1234}},
       with({{EAX, 0xABCD1230}}, logicFlags(0, 0, 1)),
       {},
       {},
       COMPLETED,
       true},
      {"AND EAX,0x7F through 83", {0x83, 0xE0, 0x7F}, {{EAX, 0xFFFFFFFF}}, with({{EAX, 0x7F}}, logicFlags(0, 0, 0))},
      {"TEST ECX,0x80000000", {0xF7, 0xC1, 0x00, 0x00, 0x00, 0x80}, {{ECX, 0x80000000}}, logicFlags(1, 0, 1)},
      {"TEST EAX,0", {0xA9, 0, 0, 0, 0}, {{EAX, 5}}, logicFlags(0, 1, 1)},
      {"TEST AL,BL", {0x84, 0xD8}, {{EAX, 0x1FF}, {EBX, 0x180}}, logicFlags(1, 0, 0)},
      {"OR AX,0x8000 looks at 16 bits only",
       {0x66, 0x0D, 0x00, 0x80},
       {{EAX, 0x7FFF0001}},
       with({{EAX, 0x7FFF8001}}, logicFlags(1, 0, 0))},
      {"OR AX,0x8000 through 81",
       {0x66, 0x81, 0xC8, 0x00, 0x80},
       {{EAX, 0xFFFF0000}},
       with({{EAX, 0xFFFF8000}}, logicFlags(1, 0, 1))},
      {"OR EAX,EBX", {0x0B, 0xC3}, {{EAX, 0x0F00}, {EBX, 0x00F0}}, with({{EAX, 0x0FF0}}, logicFlags(0, 0, 1))},
      {"AND AL,0x0F", {0x24, 0x0F}, {{EAX, 0xFFFFFF3C}}, with({{EAX, 0xFFFFFF0C}}, logicFlags(0, 0, 1))},
      {"XOR EAX,0x80000000",
       {0x35, 0x00, 0x00, 0x00, 0x80},
       {{EAX, 1}},
       with({{EAX, 0x80000001}}, logicFlags(1, 0, 0))},
      {"XOR byte [EBX],0x55 through 80",
       {0x80, 0x33, 0x55},
       {{EBX, AT}},
       logicFlags(1, 0, 1),
       {little(AT, 0xF0, 1)},
       {little(AT, 0xA5, 1)}},
      {"XOR byte [EBX],0x55 through 82",
       {0x82, 0x33, 0x55},
       {{EBX, AT}},
       logicFlags(1, 0, 1),
       {little(AT, 0xF0, 1)},
       {little(AT, 0xA5, 1)}},
      {"AND word [EBX+2],0x00FF",
       {0x66, 0x81, 0x63, 0x02, 0xFF, 0x00},
       {{EBX, AT}},
       logicFlags(0, 0, 0),
       {little(AT, 0x12345678)},
       {little(AT, 0x00345678)}},
      {"OR [EAX],EBX at the FS base",
       {0x64, 0x09, 0x18},
       {{EAX, 0x40}, {EBX, 0x80000001}, {REG_FS_BASE, DATA}},
       logicFlags(1, 0, 1),
       {little(AT, 0x10)},
       {little(AT, 0x80000011)}},
      {"OR EAX,[EBX] at the FS base",
       {0x64, 0x0B, 0x03},
       {{EAX, 1}, {EBX, 0x40}, {REG_FS_BASE, DATA}},
       with({{EAX, 0x0101}}, logicFlags(0, 0, 0)),
       {little(AT, 0x0100)}},
      {"TEST [EBX],EAX only reads", {0x85, 0x03}, {{EAX, 0xFFFFFFFF}, {EBX, READ_ONLY}}, logicFlags(0, 1, 1)},
      // NOT: no flag.
      {"NOT byte [EBX]", {0xF6, 0x13}, {{EBX, AT}}, {}, {little(AT, 0x0F, 1)}, {little(AT, 0xF0, 1)}},
      {"NOT EAX", {0xF7, 0xD0}, {{EAX, 0x12345678}}, {{EAX, 0xEDCBA987}}},
      {"NOT AX", {0x66, 0xF7, 0xD0}, {{EAX, 0x12345678}}, {{EAX, 0x1234A987}}},
      {"NOT BH", {0xF6, 0xD7}, {{EBX, 0x12345678}}, {{EBX, 0x1234A978}}},
      // LOCK: one atomic update of memory, flags from the new value; a register operand
      // stops with nothing changed.
      {"LOCK XOR dword [EAX],1",
       {0xF0, 0x83, 0x30, 0x01},
       {{EAX, AT}},
       logicFlags(0, 1, 1),
       {little(AT, 1)},
       {little(AT, 0)}},
      {"LOCK OR byte [EAX],BL",
       {0xF0, 0x08, 0x18},
       {{EAX, AT + 1}, {EBX, 0x80}},
       logicFlags(1, 0, 1),
       {little(AT, 0x01010101)},
       {little(AT, 0x01018101)}},
      {"LOCK AND word [EAX],BX",
       {0xF0, 0x66, 0x21, 0x18},
       {{EAX, AT + 2}, {EBX, 0x0FF0}},
       logicFlags(0, 0, 1),
       {little(AT, 0xFFFFFFFF)},
       {little(AT, 0x0FF0FFFF)}},
      {"LOCK XOR dword [EAX+1],imm32",
       {0xF0, 0x81, 0x70, 0x01, 0x01, 0x00, 0x00, 0x80},
       {{EAX, AT}},
       logicFlags(1, 0, 0),
       {little(AT + 1, 0)},
       {little(AT + 1, 0x80000001)}},
      {"LOCK NOT dword [EAX]", {0xF0, 0xF7, 0x10}, {{EAX, AT}}, {}, {little(AT, 0x0000FFFF)}, {little(AT, 0xFFFF0000)}},
      {"LOCK XOR EAX,EAX stops", {0xF0, 0x31, 0xC0}, {{EAX, 7}}, {}, {}, {}, STOPPED},
      {"LOCK NOT EAX stops", {0xF0, 0xF7, 0xD0}, {{EAX, 7}}, {}, {}, {}, STOPPED},
      {"LOCK OR ECX,imm8 stops", {0xF0, 0x83, 0xC9, 0x01}, {{ECX, 6}}, {}, {}, {}, STOPPED},
      // Faults leave flags, registers and memory as they were.
      {"XOR [EBX],EAX on a read-only page", {0x31, 0x03}, {{EAX, 1}, {EBX, READ_ONLY}}, {}, {}, {}, FAULTED},
      {"AND EAX,[EBX] unmapped", {0x23, 0x03}, {{EAX, 1}, {EBX, UNMAPPED}}, {}, {}, {}, FAULTED},
      {"NOT dword [EBX] unmapped", {0xF7, 0x13}, {{EBX, UNMAPPED}}, {}, {}, {}, FAULTED},
  };
  // Rows are independent of each other: each one names the registers and memory that its result
  // depends on.
  runAll(cases);
}

// The whole table runs once per byte order of the register file. Rows on AH, BH and AX matter most
// here, because the place of a part of a register inside its word depends on that order.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Logic, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace
