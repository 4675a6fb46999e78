// SHL, SHR, SAR, ROL, ROR, RCL, RCR, SHLD and SHRD through the decoder: one table from the
// rules over every operation, size and count that matters, each count by CL, by an
// immediate and, for 1, by the by-1 forms; then the cases that show one rule each.
#include <cstdint>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "InstructionCases.h"

namespace shiftInstructionsTest {

namespace {

using namespace instructioncases;

// The order carries meaning: encode() puts the value into bits 3-5 of the ModRM byte for the eight
// single-operand forms, and UNUSED holds place 6 so that SAR is 7. SHLD and SHRD have opcodes of
// their own, so their values only select and index.
enum Operation { ROL, ROR, RCL, RCR, SHL, SHR, UNUSED, SAR, SHLD, SHRD };
const char* const names[] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "", "SAR", "SHLD", "SHRD"};

// What an instruction does, computed one bit at a time as the x86 manuals describe it,
// with the choices the interpreter makes where x86 leaves a flag or result undefined.
struct Expected {
  std::uint32_t result;
  // A flag the instruction leaves alone is absent rather than listed with its old value.
  std::vector<Word> flags;  // the flag words written
};

// Takes the count as the instruction gives it, unmasked, and the whole register words; src matters
// to the double shifts only. The result has zeros above bit n - 1, so the caller merges in the
// rest of the register.
Expected reference(Operation op, std::uint32_t n, std::uint32_t count, std::uint32_t d, std::uint32_t src,
                   std::uint32_t carryIn) {
  // Shifting a 32-bit 1 by 32 is undefined in C++, hence the separate value for n == 32.
  const std::uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  auto top = [n](std::uint32_t v) { return (v >> (n - 1)) & 1; };
  // PF looks at the low byte at every size: 0xC0 has two ones, so PF is 1. ZF compares the whole
  // word, so r must already be cut to n bits.
  auto resultFlags = [](std::uint32_t n, std::uint32_t r) {
    std::uint32_t ones = __builtin_popcount(r & 0xFF);
    return std::vector<Word>{{SF, (r >> (n - 1)) & 1}, {ZF, r == 0 ? 1u : 0u}, {PF, (ones & 1) == 0 ? 1u : 0u}};
  };
  // Five bits of count at every size: 33 becomes 1 and 32 becomes 0, but 17 stays 17 even for an
  // 8-bit operand.
  const std::uint32_t c = count & 31;
  d &= mask;
  src &= mask;
  // The unshifted value, kept because OF after a shift by 1 tells whether the top bit changed.
  const std::uint32_t d0 = d;
  std::uint32_t cf = carryIn;
  Expected e{d, {}};
  switch (op) {
    case SHL:
    case SHR:
    case SAR:
    case SHLD:
    case SHRD: {
      if (c == 0) return e;
      bool past = (op == SHLD || op == SHRD) && c > n;  // 16-bit double shifts by 17-31
      for (std::uint32_t i = 0; i < c && !past; ++i) {
        bool left = op == SHL || op == SHLD;
        // The outgoing bit has to be taken before d moves; after the loop cf holds the last one.
        cf = left ? top(d) : d & 1;
        if (op == SHL) d = (d << 1) & mask;
        if (op == SHR) d >>= 1;
        // top(d) still reads the old value here, so the sign is copied down: 0x81 gives 0x40 |
        // 0x80 = 0xC0.
        if (op == SAR) d = (d >> 1) | (top(d) << (n - 1));
        // The source moves along with the destination so that its next bit is on top for the next
        // step. For 0x1235 with source 0x8001, 16 steps leave 0x8001, and the last bit out is the
        // old bit 0, a 1.
        if (op == SHLD) {
          d = ((d << 1) | top(src)) & mask;
          src = (src << 1) & mask;
        }
        if (op == SHRD) {
          d = (d >> 1) | ((src & 1) << (n - 1));
          src >>= 1;
        }
      }
      if (past) {
        d = 0;
        cf = 0;
      }
      e.result = d;
      e.flags = resultFlags(n, d);
      bool left = op == SHL || op == SHLD;
      // CF: the last bit shifted out; kept by the right shifts once the count reaches the
      // size, except SHRD at exactly the size.
      if (left || op == SAR || c < n || (op == SHRD && c == n)) e.flags.push_back({CF, cf});
      // An arithmetic shift by 1 cannot change the sign, so OF becomes 0; larger counts leave OF
      // out of the list, whereas the other shifts write 0 for them.
      if (op == SAR) {
        if (c == 1) e.flags.push_back({OF, 0});
      } else {
        // SHL of the byte 0x81 by 1 gives 0x02: the top bit went from 1 to 0, so OF is 1.
        e.flags.push_back({OF, c == 1 ? top(d0) ^ top(d) : 0});
      }
      if (!left) e.flags.push_back({AF, 0});
      return e;
    }
    case ROL:
    case ROR: {
      // This tests the masked count, not the count modulo the size: a byte rotated by 8 keeps its
      // value but still gets CF written.
      if (c == 0) return e;
      for (std::uint32_t i = 0; i < c; ++i) {
        d = op == ROL ? ((d << 1) | top(d)) & mask : (d >> 1) | ((d & 1) << (n - 1));
      }
      e.result = d;
      // CF is a copy of the bit that wrapped round last, which now lies at the bottom after ROL
      // and at the top after ROR.
      std::uint32_t carry = op == ROL ? d & 1 : top(d);
      e.flags.push_back({CF, carry});
      // The sizes are powers of two, so the mask is a modulo: a byte rotated by 9 counts as
      // rotated by 1 and writes OF.
      if ((c & (n - 1)) == 1) e.flags.push_back({OF, top(d) ^ (op == ROL ? carry : (d >> (n - 2)) & 1)});
      return e;
    }
    case RCL:
    case RCR: {
      // CF takes part in the rotation, so a full turn is n + 1 steps: 9 for a byte, 17 for a word,
      // and 18 on a word rotates by 1. At 32 bits the masked count is at most 31 and never reaches
      // 33.
      std::uint32_t r = n == 32 ? c : c % (n + 1);
      if (r == 0) return e;
      for (std::uint32_t i = 0; i < r; ++i) {
        // The outgoing bit waits in a local because the old CF must enter d before it is replaced.
        // RCL of the byte 0x80 with CF 1 gives 0x01 and CF 1.
        std::uint32_t out = op == RCL ? top(d) : d & 1;
        d = op == RCL ? ((d << 1) | cf) & mask : (d >> 1) | (cf << (n - 1));
        cf = out;
      }
      e.result = d;
      e.flags.push_back({CF, cf});
      if (r == 1) e.flags.push_back({OF, top(d) ^ (op == RCL ? cf : (d >> (n - 2)) & 1)});
      return e;
    }
    default:
      return e;
  }
}

// The destination is EBX, BX or BL, the double shifts' source EDX or DX, the count CL.
std::vector<std::uint8_t> encode(Operation op, std::uint32_t n, std::uint32_t count, int form) {
  // These match the form numbers 0 to 2 that the table's loop passes. The double shifts have no
  // by-1 opcode, so BY_ONE must not be used with them.
  enum { BY_CL, BY_IMMEDIATE, BY_ONE };
  std::vector<std::uint8_t> code;
  if (n == 16) code.push_back(0x66);
  if (op == SHLD || op == SHRD) {
    // The base opcode takes an immediate and the next one takes CL. ModRM 0xD3 names two
    // registers: EDX as source, EBX as destination.
    std::uint8_t base = op == SHLD ? 0xA4 : 0xAC;
    code.insert(code.end(), {0x0F, static_cast<std::uint8_t>(form == BY_CL ? base + 1 : base), 0xD3});
  } else {
    // 0xC3 selects EBX, BX or BL as a register operand, and the operation fills the middle field:
    // SHL, 4, gives 0xE3.
    std::uint8_t modrm = static_cast<std::uint8_t>(0xC3 | (op << 3));
    std::uint8_t opcode = form == BY_CL ? 0xD2 : form == BY_ONE ? 0xD0 : 0xC0;
    code.insert(code.end(), {static_cast<std::uint8_t>(opcode + (n == 8 ? 0 : 1)), modrm});
  }
  // The count goes in unmasked, which leaves the masking to the interpreter.
  if (form == BY_IMMEDIATE) code.push_back(static_cast<std::uint8_t>(count));
  return code;
}

class Shifts : public InstructionTable {};

TEST_P(Shifts, EveryOperationSizeAndCountFollowsTheRules) {
  std::vector<Case> cases;
  const Operation operations[] = {ROL, ROR, RCL, RCR, SHL, SHR, SAR, SHLD, SHRD};
  for (Operation op : operations) {
    for (std::uint32_t n : {8u, 16u, 32u}) {
      if ((op == SHLD || op == SHRD) && n == 8) continue;
      const std::uint32_t values[][2] = {{0x81C35A96u, 0x6D2B94E1u}, {0x00000001u, 0xFFFF8001u}};
      // The counts surround the operand size, the full turns of the carry rotates and the 5-bit
      // mask. Some coincide, such as n + 1 and 17 for words, which merely repeats a case.
      for (std::uint32_t count : {0u, 1u, 2u, n - 1, n, n + 1, 17u, 31u, 32u, 33u}) {
        for (const auto& v : values) {
          for (std::uint32_t carry : {0u, 1u}) {
            for (int form = 0; form < (count == 1 && op != SHLD && op != SHRD ? 3 : 2); ++form) {
              Expected e = reference(op, n, count, v[0], v[1], carry);
              // The part of EBX above the operand must survive: for a byte of 0x81C35A96 that is
              // 0x81C35A00.
              std::uint32_t keep = n == 32 ? 0 : v[0] & ~((1u << n) - 1);
              std::ostringstream name;
              name << names[op] << n << " by " << count << " form " << form << std::hex << " of 0x" << v[0]
                   << " source 0x" << v[1] << " CF " << carry;
              // The upper 24 bits of ECX are set so that a count read from more than CL would
              // show.
              Case c{name.str(),
                     encode(op, n, count, form),
                     {{EBX, v[0]}, {EDX, v[1]}, {ECX, 0xFFFFFF00 | count}, {CF, carry}},
                     e.flags};
              c.after.push_back({EBX, keep | e.result});
              cases.push_back(c);
            }
          }
        }
      }
    }
  }
  runAll(cases);
}

std::vector<Word> sixFlags(std::uint32_t of, std::uint32_t sf, std::uint32_t zf, std::uint32_t af, std::uint32_t pf,
                           std::uint32_t cf) {
  return {{OF, of}, {SF, sf}, {ZF, zf}, {AF, af}, {PF, pf}, {CF, cf}};
}

// Rows reach this address in several ways: EBX = AT - 0x100 plus a displacement of 0x100, or EBX =
// 0x80 on an FS base of DATA.
const std::uint32_t AT = DATA + 0x80;

// The expected values are written out by hand, independently of reference(). READ_ONLY addresses
// make the write-back of an unchanged value visible: rows that write back expect FAULTED, while
// those that only read expect no fault.
TEST_P(Shifts, OneRuleEach) {
  const std::uint32_t U = UNWRITTEN;
  // A row gives name, code bytes, words set before and words expected after, then where needed
  // memory before and after and how the run ends. In the SHL dword row, 0x1000000F shifted by 4
  // leaves 0xF0 and pushes bit 28 out last, so CF is 1.
  std::vector<Case> cases = {
      {"SHL AL,1 of 0x81 keeps AF",
       {0xD0, 0xE0},
       {{EAX, 0x81}},
       {{EAX, 0x02}, {OF, 1}, {SF, 0}, {ZF, 0}, {PF, 0}, {CF, 1}}},
      {"SHR AL,1 of 0x81 clears AF",
       {0xD0, 0xE8},
       {{EAX, 0x81}},
       {{EAX, 0x40}, {OF, 1}, {SF, 0}, {ZF, 0}, {AF, 0}, {PF, 0}, {CF, 1}}},
      {"SAR AL,1 of 0x81",
       {0xD0, 0xF8},
       {{EAX, 0x81}},
       {{EAX, 0xC0}, {OF, 0}, {SF, 1}, {ZF, 0}, {AF, 0}, {PF, 1}, {CF, 1}}},
      {"SHL EAX,CL by 33 shifts by 1",
       {0xD3, 0xE0},
       {{EAX, 0x40000001}, {ECX, 33}},
       {{EAX, 0x80000002}, {OF, 1}, {SF, 1}, {ZF, 0}, {PF, 0}, {CF, 0}}},
      {"SHR AL by 8 keeps CF",
       {0xC0, 0xE8, 8},
       {{EAX, 0x81}, {CF, 0}},
       {{EAX, 0}, {OF, 0}, {SF, 0}, {ZF, 1}, {AF, 0}, {PF, 1}}},
      {"SHL AL=1 by 8 carries bit 0",
       {0xC0, 0xE0, 8},
       {{EAX, 1}},
       {{EAX, 0}, {OF, 0}, {SF, 0}, {ZF, 1}, {PF, 1}, {CF, 1}}},
      {"SHL AL=1 by 9 carries nothing",
       {0xC0, 0xE0, 9},
       {{EAX, 1}},
       {{EAX, 0}, {OF, 0}, {SF, 0}, {ZF, 1}, {PF, 1}, {CF, 0}}},
      {"SAR AX=0x8000 by 20 keeps OF",
       {0x66, 0xC1, 0xF8, 20},
       {{EAX, 0x8000}},
       {{EAX, 0xFFFF}, {SF, 1}, {ZF, 0}, {AF, 0}, {PF, 1}, {CF, 1}}},
      {"ROL AL by 8 sets CF only", {0xC0, 0xC0, 8}, {{EAX, 0x81}}, {{CF, 1}}},
      {"ROL AL by 9 rotates 1 and writes OF", {0xC0, 0xC0, 9}, {{EAX, 0x81}}, {{EAX, 0x03}, {CF, 1}, {OF, 1}}},
      {"ROL AL by 32 changes nothing", {0xC0, 0xC0, 32}, {{EAX, 0x81}}, {}},
      {"ROR AX,1 of 1", {0x66, 0xD1, 0xC8}, {{EAX, 1}}, {{EAX, 0x8000}, {CF, 1}, {OF, 1}}},
      {"RCL AL,1 of 0x80 with CF", {0xD0, 0xD0}, {{EAX, 0x80}, {CF, 1}}, {{EAX, 0x01}, {CF, 1}, {OF, 1}}},
      {"a CF word of 2 counts as set", {0xD0, 0xD0}, {{EAX, 0}, {CF, 2}}, {{EAX, 0x01}, {CF, 0}, {OF, 0}}},
      {"RCL AL by 9 changes nothing", {0xC0, 0xD0, 9}, {{EAX, 0x80}, {CF, 1}}, {}},
      {"RCL AX by 18 rotates 1", {0x66, 0xC1, 0xD0, 18}, {{EAX, 0x8000}, {CF, 0}}, {{EAX, 0}, {CF, 1}, {OF, 1}}},
      {"RCR AL,1 of 1 with CF", {0xD0, 0xD8}, {{EAX, 1}, {CF, 1}}, {{EAX, 0x80}, {CF, 1}, {OF, 1}}},
      {"RCR AX,1 of 1 with CF", {0x66, 0xD1, 0xD8}, {{EAX, 1}, {CF, 1}}, {{EAX, 0x8000}, {CF, 1}, {OF, 1}}},
      {"SHLD AX,BX by 16",
       {0x66, 0x0F, 0xA5, 0xD8},
       {{EAX, 0x1235}, {EBX, 0x8001}, {ECX, 16}},
       {{EAX, 0x8001}, {OF, 0}, {SF, 1}, {ZF, 0}, {PF, 0}, {CF, 1}}},
      {"SHLD AX,BX by 20",
       {0x66, 0x0F, 0xA5, 0xD8},
       {{EAX, 0x1235}, {EBX, 0x8001}, {ECX, 20}},
       {{EAX, 0}, {OF, 0}, {SF, 0}, {ZF, 1}, {PF, 1}, {CF, 0}}},
      {"SHRD AX,BX by 16 carries the destination's top bit",
       {0x66, 0x0F, 0xAD, 0xD8},
       {{EAX, 0x0235}, {EBX, 0x8001}, {ECX, 16}, {CF, 1}},
       {{EAX, 0x8001}, {OF, 0}, {SF, 1}, {ZF, 0}, {AF, 0}, {PF, 0}, {CF, 0}}},
      {"SHRD AX,BX by 20 keeps CF",
       {0x66, 0x0F, 0xAD, 0xD8},
       {{EAX, 0x1235}, {EBX, 0x8001}, {ECX, 20}},
       {{EAX, 0}, {OF, 0}, {SF, 0}, {ZF, 1}, {AF, 0}, {PF, 1}}},
      {"SHLD EAX,EBX,0 changes nothing", {0x0F, 0xA4, 0xD8, 0x00}, {{EAX, 5}, {EBX, 7}}, {}},
      // Immediates follow the displacement.
      {"SHL dword [EBX+8],4",
       {0xC1, 0x63, 0x08, 0x04},
       {{EBX, AT - 8}},
       sixFlags(0, 0, 0, U, 1, 1),
       {little(AT, 0x1000000F)},
       {little(AT, 0x000000F0)}},
      {"SHRD [EBX+0x100],EDX,8",
       {0x0F, 0xAC, 0x93, 0x00, 0x01, 0x00, 0x00, 0x08},
       {{EBX, AT - 0x100}, {EDX, 0xAB}},
       sixFlags(0, 1, 0, 0, 1, 0),
       {little(AT, 0x12345678)},
       {little(AT, 0xAB123456)}},
      {"ROR word [EBX] at the FS base by CL",
       {0x64, 0x66, 0xD3, 0x0B},
       {{EBX, 0x80}, {REG_FS_BASE, DATA}, {ECX, 4}},
       {{CF, 0}},
       {little(AT, 0x1234)},
       {little(AT, 0x4123)}},
      // A masked count of 0 changes no flag; the plain shifts and rotates still write the
      // destination back, the rotates through carry and the double shifts do not.
      {"SHL [EBX] by 0 writes back", {0xD3, 0x23}, {{EBX, READ_ONLY}, {ECX, 0}}, {}, {}, {}, FAULTED},
      {"SHR [EBX] by 32 writes back", {0xD3, 0x2B}, {{EBX, READ_ONLY}, {ECX, 32}}, {}, {}, {}, FAULTED},
      {"SAR byte [EBX] by 0 writes back", {0xC0, 0x3B, 0}, {{EBX, READ_ONLY}}, {}, {}, {}, FAULTED},
      {"ROL [EBX] by 0 writes back", {0xC1, 0x03, 0}, {{EBX, READ_ONLY}}, {}, {}, {}, FAULTED},
      {"ROR [EBX] by 64 writes back", {0xD3, 0x0B}, {{EBX, READ_ONLY}, {ECX, 64}}, {}, {}, {}, FAULTED},
      {"RCL byte [EBX] by 9 only reads", {0xC0, 0x13, 9}, {{EBX, READ_ONLY}}, {}},
      {"RCR word [EBX] by 17 only reads", {0x66, 0xC1, 0x1B, 17}, {{EBX, READ_ONLY}}, {}},
      {"SHLD [EBX],EAX by 0 only reads", {0x0F, 0xA5, 0x03}, {{EBX, READ_ONLY}, {ECX, 0}}, {}},
      {"SHRD [EBX],EAX by 32 only reads", {0x0F, 0xAC, 0x03, 32}, {{EBX, READ_ONLY}}, {}},
      {"SHL [EBX] by 1 unmapped", {0xD1, 0x23}, {{EBX, UNMAPPED}}, {}, {}, {}, FAULTED},
      {"LOCK SHL is refused", {0xF0, 0xD1, 0x23}, {{EBX, AT}}, {}, {}, {}, STOPPED},
  };
  runAll(cases);
}

// Neither test consults the parameter when it builds its rows, so both register byte orders have
// to meet the same expectations.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Shifts, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace

}  // namespace shiftInstructionsTest
