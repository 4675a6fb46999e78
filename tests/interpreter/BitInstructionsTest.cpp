// BT, BTS, BTR, BTC, BSF and BSR through the decoder: which bit an offset names in a
// register and in memory, LOCK, and the flags each leaves alone.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "InstructionCases.h"

namespace {

using namespace instructioncases;

// The two FS rows depend on this offset: they put DATA in the segment base and 0x1100 in EBX, and
// the sum must be A, so moving A means changing those rows too. The space below is needed by the
// row with CX 0x8000, which is -32768 bits, or exactly -4096 bytes.
const std::uint32_t A = DATA + 0x1100;  // the operand; 4096 bytes of data lie below it

// The empty subclass gives the table a suite name of its own, which TEST_P and the instantiation
// below must both use; the fixture's behaviour comes from InstructionTable.
class Bits : public InstructionTable {};

// With a memory operand a register offset is a signed bit index. Its byte is the offset divided by
// 8 and rounded down, its bit the offset modulo 8: -33 is byte -5, bit 7, which is bit 31 of the
// dword at A - 8. An immediate is first cut to the operand's width instead, so 40 becomes 8 for a
// dword and 0xFF becomes 15 for a word.
TEST_P(Bits, Table) {
  // A row holds a name, the code bytes, the registers before, the registers and flags after,
  // memory before, memory after and the way the run ends; trailing parts may be left out. In the
  // BTC row with -1 the immediate becomes 31, which is byte 3, bit 7 from A + 3. That byte is A +
  // 6, so bit 23 of the dword at A + 4 flips and 0xFFFFFFFF becomes 0xFF7FFFFF.
  std::vector<Case> cases = {
      // A register operand takes the offset modulo its width.
      {"BT EAX,35 tests bit 3", {0x0F, 0xBA, 0xE0, 35}, {{EAX, 8}}, {{CF, 1}}},
      {"BT EAX,ECX with ECX 35 tests bit 3", {0x0F, 0xA3, 0xC8}, {{EAX, 0xFFFFFFF7}, {ECX, 35}}, {{CF, 0}}},
      {"BT AX,CX with CX 17 tests bit 1", {0x66, 0x0F, 0xA3, 0xC8}, {{EAX, 2}, {ECX, 17}}, {{CF, 1}}},
      {"BTC AX,CX writes the low half only",
       {0x66, 0x0F, 0xBB, 0xC8},
       {{EAX, 0xFFFF0000}, {ECX, 15}},
       {{EAX, 0xFFFF8000}, {CF, 0}}},
      {"BTR EBX,31", {0x0F, 0xBA, 0xF3, 31}, {{EBX, 0x80000001}}, {{EBX, 1}, {CF, 1}}},
      {"BTS EBX,EAX", {0x0F, 0xAB, 0xC3}, {{EAX, 4}, {EBX, 0}}, {{EBX, 0x10}, {CF, 0}}},
      // Memory: the aligned unit that holds the addressed byte.
      {"BT [A+1] with offset 0 reads bit 8 of the dword at A",
       {0x0F, 0xA3, 0x03},
       {{EAX, 0}, {EBX, A + 1}},
       {{CF, 1}},
       {little(A, 0x00000100)}},
      {"BTS [A+2],3 sets bit 19 of the dword at A",
       {0x0F, 0xBA, 0x2B, 3},
       {{EBX, A + 2}},
       {{CF, 0}},
       {little(A, 0)},
       {little(A, 0x00080000)}},
      {"offset -1 reaches bit 7 of the byte before",
       {0x0F, 0xA3, 0x03},
       {{EAX, 0xFFFFFFFF}, {EBX, A}},
       {{CF, 1}},
       {little(A - 1, 0x80, 1)}},
      {"BTR dword [A] with offset -33",
       {0x0F, 0xB3, 0x03},
       {{EAX, static_cast<std::uint32_t>(-33)}, {EBX, A}},
       {{CF, 1}},
       {little(A - 8, 0xFFFFFFFF)},
       {little(A - 8, 0x7FFFFFFF)}},
      {"a large register offset reaches far past the operand",
       {0x0F, 0xA3, 0x03},
       {{EAX, 0x7FFFFFFF}, {EBX, A - 0x0FFFFFFF}},
       {{CF, 1}},
       {little(A, 0x80, 1)}},
      {"BTS word [A],CX with CX 0xFFFF sets bit 7 of A-1",
       {0x66, 0x0F, 0xAB, 0x0B},
       {{ECX, 0xFFFF}, {EBX, A}},
       {{CF, 0}},
       {little(A - 2, 0)},
       {little(A - 2, 0x8000, 2)}},
      {"BTS word [A],CX with CX 0x8000 reaches A-4096",
       {0x66, 0x0F, 0xAB, 0x0B},
       {{ECX, 0x8000}, {EBX, A}},
       {{CF, 0}},
       {little(A - 4096, 0, 2)},
       {little(A - 4096, 1, 2)}},
      {"BTS dword [A],40 sets bit 0 of A+1",
       {0x0F, 0xBA, 0x2B, 40},
       {{EBX, A}},
       {{CF, 0}},
       {little(A, 0)},
       {little(A, 0x100)}},
      {"BTS word [A],0xFF sets bit 7 of A+1",
       {0x66, 0x0F, 0xBA, 0x28, 0xFF},
       {{EAX, A}},
       {{CF, 0}},
       {little(A, 0)},
       {little(A, 0x8000)}},
      {"BTC dword [A+3],-1 stays within the operand",
       {0x0F, 0xBA, 0x7B, 0x03, 0xFF},
       {{EBX, A}},
       {{CF, 1}},
       {little(A, 0xFFFFFFFF), little(A + 4, 0xFFFFFFFF)},
       {little(A + 4, 0xFF7FFFFF)}},
      {"BT [EBX] at the FS base",
       {0x64, 0x0F, 0xA3, 0x03},
       {{EAX, 9}, {EBX, 0x1100}, {REG_FS_BASE, DATA}},
       {{CF, 1}},
       {little(A, 0x200)}},
      // LOCK: an atomic update of memory; a register operand stops.
      {"LOCK BTS returns the old bit", {0xF0, 0x0F, 0xAB, 0x03}, {{EAX, 5}, {EBX, A}}, {{CF, 1}}, {little(A, 0x20)}},
      {"LOCK BTS sets a clear bit",
       {0xF0, 0x0F, 0xAB, 0x03},
       {{EAX, 13}, {EBX, A + 1}},
       {{CF, 0}},
       {little(A, 0)},
       {little(A, 0x200000)}},
      {"LOCK BTR word [EAX],1",
       {0xF0, 0x66, 0x0F, 0xBA, 0x30, 0x01},
       {{EAX, A + 2}},
       {{CF, 1}},
       {little(A, 0xFFFFFFFF)},
       {little(A, 0xFFFDFFFF)}},
      {"LOCK BTC on a register stops", {0xF0, 0x0F, 0xBB, 0xC3}, {{EAX, 1}, {EBX, 1}}, {}, {}, {}, STOPPED},
      {"LOCK BT is refused", {0xF0, 0x0F, 0xA3, 0x03}, {{EBX, A}}, {}, {}, {}, STOPPED},
      // Faults leave CF and memory.
      {"BT of an unmapped dword", {0x0F, 0xA3, 0x03}, {{EAX, 0}, {EBX, UNMAPPED}}, {}, {}, {}, FAULTED},
      {"BTS of a read-only dword", {0x0F, 0xAB, 0x03}, {{EAX, 0}, {EBX, READ_ONLY}}, {}, {}, {}, FAULTED},
      {"BT of a read-only dword", {0x0F, 0xA3, 0x03}, {{EAX, 0}, {EBX, READ_ONLY}}, {{CF, 0}}},
      // BSF and BSR write ZF only.
      {"BSF of 0 keeps the destination", {0x0F, 0xBC, 0xC3}, {{EAX, 0x1234}, {EBX, 0}}, {{ZF, 1}}},
      {"BSR of 0 keeps the destination", {0x66, 0x0F, 0xBD, 0xC3}, {{EAX, 0x1234}, {EBX, 0xFFFF0000}}, {{ZF, 1}}},
      {"BSF of 0x80000000", {0x0F, 0xBC, 0xC3}, {{EAX, 0x1234}, {EBX, 0x80000000}}, {{EAX, 31}, {ZF, 0}}},
      {"BSR of 0x10000", {0x0F, 0xBD, 0xC3}, {{EAX, 0x1234}, {EBX, 0x10000}}, {{EAX, 16}, {ZF, 0}}},
      {"BSR AX of 1 writes the low half",
       {0x66, 0x0F, 0xBD, 0xC3},
       {{EAX, 0xFFFFFFFF}, {EBX, 0xFFFF0001}},
       {{EAX, 0xFFFF0000}, {ZF, 0}}},
      {"F3 0F BC is BSF", {0xF3, 0x0F, 0xBC, 0xC3}, {{EAX, 0}, {EBX, 0x0C}}, {{EAX, 2}, {ZF, 0}}},
      {"BSR EAX,[EBX] at the FS base",
       {0x64, 0x0F, 0xBD, 0x03},
       {{EBX, 0x1100}, {REG_FS_BASE, DATA}},
       {{EAX, 30}, {ZF, 0}},
       {little(A, 0x40000001)}},
      {"BSF AX,[EBX]",
       {0x66, 0x0F, 0xBC, 0x03},
       {{EAX, 0x12345678}, {EBX, A}},
       {{EAX, 0x1234000F}, {ZF, 0}},
       {little(A, 0xFFFF8000)}},
  };
  // Rows that end in STOPPED or FAULTED list no results, because an instruction that does not
  // complete has no new flag or memory value to name.
  runAll(cases);
}

// The table runs once in each swap mode, as ByteOrders/Bits.Table/0 and /1, so an expected bit
// position must hold in both.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Bits, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace
