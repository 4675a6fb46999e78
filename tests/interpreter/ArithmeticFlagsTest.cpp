/*
 * Checks the arithmetic flag setters of the interpreter delegate, called directly with operands
 * and result, without any instruction decoding. runSetter puts canaries in the register words,
 * calls one setter through apply, checks that nothing but the flag words changed and returns the
 * flags. One test compares these with a table of known results, the other with a 64-bit reference
 * calculation over many operand pairs. Both run in natural and swapped byte order through the
 * global swapMode, which has to be set before registers are written or read.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "translationDataManager/common/RunModeWords.h"

using interpbench::Bench;
using interpbench::Scoped;

namespace {

// The values index ruleNames, so the two lists must keep the same order.
enum Rule { ADD, ADC, SUB, SBB, INC, DEC };
const char* const ruleNames[] = {"ADD", "ADC", "SUB", "SBB", "INC", "DEC"};

struct Flags {
  std::uint32_t of, sf, zf, af, pf, cf;
  bool operator==(const Flags& o) const {
    return of == o.of && sf == o.sf && zf == o.zf && af == o.af && pf == o.pf && cf == o.cf;
  }
};

std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "OF" << f.of << " SF" << f.sf << " ZF" << f.zf << " AF" << f.af << " PF" << f.pf << " CF" << f.cf;
}

// For INC and DEC, cf is what CF must keep: the canary's value.
constexpr std::uint32_t KEPT = 2;

// s is the source and d the destination, so a subtraction is d - s. r is the result as handed to
// the setter, not cut to size: ADD of 0xFF and 0x01 at 8 bits passes 0x100, and ZF must still be
// 1.
struct FlagCase {
  Rule rule;
  std::uint32_t size;
  std::uint32_t carry;
  std::uint32_t s, d, r;
  Flags flags;
};

// x86's own results for these operations.
const FlagCase flagCases[] = {
    // CMP or SUB of equal values, and NEG of 0.
    {SUB, 8, 0, 0x05, 0x05, 0x00, {0, 0, 1, 0, 1, 0}},
    {SUB, 32, 0, 0x12345678, 0x12345678, 0, {0, 0, 1, 0, 1, 0}},
    {SUB, 16, 0, 0, 0, 0, {0, 0, 1, 0, 1, 0}},
    // NEG of 0x80: source 0x80, destination 0.
    {SUB, 8, 0, 0x80, 0x00, 0x80, {1, 1, 0, 0, 0, 1}},
    {SUB, 8, 0, 0x01, 0x00, 0xFF, {0, 1, 0, 1, 1, 1}},
    {SUB, 32, 0, 1, 0x80000000, 0x7FFFFFFF, {1, 0, 0, 1, 1, 0}},
    {SUB, 16, 0, 0x8000, 0x7FFF, 0xFFFF, {1, 1, 0, 0, 1, 1}},
    {INC, 8, 0, 0, 0x7F, 0x80, {1, 1, 0, 1, 0, KEPT}},
    {INC, 16, 0, 0, 0xFFFF, 0x10000, {0, 0, 1, 1, 1, KEPT}},
    {INC, 32, 0, 0, 0x7FFFFFFF, 0x80000000, {1, 1, 0, 1, 1, KEPT}},
    {INC, 32, 0, 0, 0x10, 0x11, {0, 0, 0, 0, 1, KEPT}},
    {DEC, 8, 0, 0, 0x80, 0x7F, {1, 0, 0, 1, 0, KEPT}},
    {DEC, 32, 0, 0, 0, 0xFFFFFFFF, {0, 1, 0, 1, 1, KEPT}},
    {DEC, 16, 0, 0, 0x8000, 0x7FFF, {1, 0, 0, 1, 1, KEPT}},
    {DEC, 8, 0, 0, 0x01, 0x00, {0, 0, 1, 0, 1, KEPT}},
    {ADD, 8, 0, 0x01, 0xFF, 0x100, {0, 0, 1, 1, 1, 1}},
    {ADD, 32, 0, 1, 0x7FFFFFFF, 0x80000000, {1, 1, 0, 1, 1, 0}},
    {ADD, 16, 0, 0x8000, 0x8000, 0x10000, {1, 0, 1, 0, 1, 1}},
    {ADD, 32, 0, 0x100, 0, 0x100, {0, 0, 0, 0, 1, 0}},  // parity of the low byte only
    {ADD, 32, 0, 3, 0, 3, {0, 0, 0, 0, 1, 0}},
    {ADD, 32, 0, 1, 0, 1, {0, 0, 0, 0, 0, 0}},
    {ADC, 8, 1, 0xFF, 0xFF, 0x1FF, {0, 1, 0, 1, 1, 1}},
    {ADC, 8, 1, 0xFF, 0x00, 0x100, {0, 0, 1, 1, 1, 1}},
    {ADC, 32, 1, 0, 0x7FFFFFFF, 0x80000000, {1, 1, 0, 1, 1, 0}},
    {ADC, 16, 1, 0xFFFF, 0x0001, 0x10001, {0, 0, 0, 1, 0, 1}},
    {ADC, 8, 0, 0x0F, 0x00, 0x0F, {0, 0, 0, 0, 1, 0}},
    {SBB, 8, 1, 0xFF, 0x37, 0x37, {0, 0, 0, 1, 0, 1}},
    {SBB, 16, 1, 0xFFFF, 0x8000, 0x8000, {0, 1, 0, 1, 1, 1}},
    {SBB, 32, 1, 0xFFFFFFFF, 0, 0, {0, 0, 1, 1, 1, 1}},
    {SBB, 8, 1, 0x00, 0x80, 0x7F, {1, 0, 0, 1, 0, 0}},
    {SBB, 8, 1, 0x05, 0x05, 0xFF, {0, 1, 0, 1, 1, 1}},
    {SBB, 32, 0, 2, 1, 0xFFFFFFFF, {0, 1, 0, 1, 1, 1}},
};

// Equals neither 0 nor a stored 1 in either byte order, so a flag word that a setter leaves out is
// noticed.
constexpr std::uint32_t CANARY = 0xA5A5A5A5;

void apply(DelegateState* state, Rule rule, std::uint32_t size, std::uint32_t c, std::uint32_t s, std::uint32_t d,
           std::uint32_t r) {
  switch (rule) {
    case ADD:
      X86VoskInterpreterDelegate::setAddFlags(state, size, s, d, r);
      break;
    case ADC:
      X86VoskInterpreterDelegate::setAdcFlags(state, size, c, s, d, r);
      break;
    case SUB:
      X86VoskInterpreterDelegate::setSubFlags(state, size, s, d, r);
      break;
    case SBB:
      X86VoskInterpreterDelegate::setSbbFlags(state, size, c, s, d, r);
      break;
    case INC:
      X86VoskInterpreterDelegate::setIncFlags(state, size, d, r);
      break;
    case DEC:
      X86VoskInterpreterDelegate::setDecFlags(state, size, d, r);
      break;
  }
}

// Runs a setter on a register file of canaries, checks that only the flag words changed,
// and gives the flags read back as the run byte order stores them.
Flags runSetter(Bench& bench, Rule rule, std::uint32_t size, std::uint32_t c, std::uint32_t s, std::uint32_t d,
                std::uint32_t r) {
  for (std::uint32_t i = 0; i < LAST_VALUE_RegisterID; ++i) bench.context->registers[i] = CANARY;
  // Has to follow the fill, which covers word 29 (CF) too. As 2 is neither 0 nor 1, a setter that
  // writes a flag value to CF for INC or DEC is caught whichever value it writes.
  bench.setWord(29, KEPT);
  apply(bench.state(), rule, size, c, s, d, r);
  std::uint32_t set = swapMode == SWAP_MODE_SWAPPED ? 0x01000000u : 1u;
  for (std::uint32_t i = 0; i < LAST_VALUE_RegisterID; ++i) {
    // Words 24 to 29 are OF, SF, ZF, AF, PF and CF, in the order of Flags.
    if (i >= 24 && i <= 29) {
      std::uint32_t raw = bench.context->registers[i];
      bool keptCarry = i == 29 && (rule == INC || rule == DEC);
      if (!keptCarry) {
        EXPECT_TRUE(raw == 0 || raw == set) << "word " << i << " holds " << std::hex << raw;
      }
    } else {
      EXPECT_EQ(bench.context->registers[i], CANARY) << "word " << i;
    }
  }
  return Flags{bench.word(24), bench.word(25), bench.word(26), bench.word(27), bench.word(28), bench.word(29)};
}

class ArithmeticFlags : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ArithmeticFlags, KnownResults) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  Bench bench;
  for (const FlagCase& c : flagCases) {
    SCOPED_TRACE(::testing::Message() << ruleNames[c.rule] << c.size << " c=" << c.carry << std::hex << " s=0x" << c.s
                                      << " d=0x" << c.d << " r=0x" << c.r);
    EXPECT_EQ(runSetter(bench, c.rule, c.size, c.carry, c.s, c.d, c.r), c.flags);
    // Bits above the operand: sign extension of the operands, carries out of the result.
    if (c.size < 32) {
      // Only sizes 8 and 16 come here; shifting a 32-bit value by 32 would be undefined. At 8 bits
      // above is 0xFFFFFF00, so a source of 0x80 becomes 0xFFFFFF80 and a result of 0x100 becomes
      // 0x5A5A5B00, with the same flags expected.
      std::uint32_t above = ~0u << c.size;
      std::uint32_t se = (c.s >> (c.size - 1)) & 1 ? c.s | above : c.s;
      std::uint32_t de = (c.d >> (c.size - 1)) & 1 ? c.d | above : c.d;
      EXPECT_EQ(runSetter(bench, c.rule, c.size, c.carry, se, de, c.r + (0x5A5A5A5Au & above)), c.flags);
    }
  }
}

// The flags from unbounded arithmetic, as x86 defines them.
Flags reference(Rule rule, std::uint32_t n, std::uint32_t c, std::uint64_t s, std::uint64_t d) {
  std::uint64_t mask = (n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1);
  s &= mask;
  d &= mask;
  bool add = rule == ADD || rule == ADC;
  std::uint64_t carry = (rule == ADC || rule == SBB) ? c : 0;
  // For additions, bit n of this 64-bit sum is the carry out. A subtraction may wrap below 0, but
  // its low n bits stay right.
  std::uint64_t full = add ? d + s + carry : d - s - carry;
  std::uint64_t r = full & mask;
  Flags f;
  // The borrow comes from a comparison in 64 bits: with s = 0xFFFFFFFF and carry 1 the sum is
  // 0x100000000, so 0 - s - 1 sets CF although the result is 0.
  f.cf = add ? static_cast<std::uint32_t>(full >> n) & 1 : (d < s + carry ? 1 : 0);
  // The XOR leaves the carry into each bit; for 0x0F + 0x01 = 0x10 it is 0x1E, whose bit 4 gives
  // AF = 1.
  f.af = static_cast<std::uint32_t>(((d ^ s ^ full) >> 4) & 1);
  // An addition overflows when both operands have a sign other than the result's, a subtraction
  // when the operands' signs differ and the result's sign is not d's: 0x80 - 0x01 = 0x7F at 8 bits
  // sets OF.
  std::uint64_t overflow = add ? ((d ^ full) & (s ^ full)) : ((d ^ s) & (d ^ full));
  f.of = static_cast<std::uint32_t>((overflow >> (n - 1)) & 1);
  f.zf = r == 0;
  f.sf = static_cast<std::uint32_t>((r >> (n - 1)) & 1);
  std::uint32_t ones = __builtin_popcount(static_cast<std::uint32_t>(r & 0xFF));
  f.pf = (ones & 1) == 0;
  return f;
}

TEST_P(ArithmeticFlags, AgreeWithUnboundedArithmeticAtEverySize) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  Bench bench;
  // The values go to the setters whole even at 8 and 16 bits, so 0x12345678 at 8 bits must act
  // like 0x78.
  const std::uint32_t samples[] = {0,          1,          2,          0xF,        0x10,      0x7E,
                                   0x7F,       0x80,       0x81,       0xFE,       0xFF,      0x100,
                                   0x7FFF,     0x8000,     0x8001,     0xFFFF,     0x10000,   0x7FFFFFFF,
                                   0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x12345678, 0x9ABCDEF0};
  for (std::uint32_t n : {8u, 16u, 32u}) {
    for (Rule rule : {ADD, ADC, SUB, SBB}) {
      for (std::uint32_t c : {0u, 1u}) {
        if (c == 1 && (rule == ADD || rule == SUB)) continue;
        for (std::uint32_t s : samples) {
          for (std::uint32_t d : samples) {
            std::uint32_t carry = (rule == ADC || rule == SBB) ? c : 0;
            std::uint32_t r = (rule == ADD || rule == ADC) ? d + s + carry : d - s - carry;
            Flags got = runSetter(bench, rule, n, c, s, d, r);
            Flags want = reference(rule, n, c, s, d);
            if (!(got == want)) {
              ADD_FAILURE() << ruleNames[rule] << n << " c=" << c << std::hex << " s=0x" << s << " d=0x" << d << ": "
                            << got << " want " << want;
              // Leaves at the first mismatch, since one broken rule could fail for a large share
              // of the 9522 combinations.
              return;
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ArithmeticFlags, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace
