/*
 * Checks folding by computing each operation twice: through the interface and an evaluator, and by
 * a plain C++ statement of the result. A static table pairs the two. Random trees are built by
 * drawing operations from it and feeding earlier nodes back in as operands. Only when a tree is
 * complete are its leaves bound to random values. Each operation is then compared with its
 * statement, computed from its operands' evaluated values, so a mismatch shows at the operation
 * that caused it and not at a later user. Seed and tree number fix the random streams, so a
 * failure can be repeated.
 */
#include "FoldingProperty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "IREvaluator.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef std::uint32_t u32;
typedef std::uint64_t u64;
typedef std::int32_t s32;

// Has bits set above the low 32, so a leaf with this mask can show an operation that wrongly lets
// the upper half through.
constexpr u64 ALL_ONES = ~u64{0};
// Mask 1 also gives the condition leaf, 0x7FFFFFFF a value whose 32-bit sign is known clear, and
// the last one a value wider than the 32-bit operations read.
const u64 LEAF_MASKS[] = {1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, ALL_ONES};
// The smallest signed value is written as an unsigned literal and cast, since 0x80000000 does not
// fit a positive s32.
const s32 CONSTANTS[] = {0, 1, -1, 5, 0xFF, 0x7FFFFFFF, static_cast<s32>(0x80000000u)};
// Immediates: the constants above and a few that meet the rules' special cases.
const s32 IMMEDIATES[] = {0,  1,  -1, 5,    0xFF,   0x7FFFFFFF, static_cast<s32>(0x80000000u), 2, 3, 4,
                          8,  15, 24, 0xF0, ~0xF0, 0xFFFF,     0xFF00,                        0x1200};

// Operands may carry bits above 31, from the widest leaf or from a 64-bit result, so the 32-bit
// statements cut them off here first.
u32 lo(u64 v) { return static_cast<u32>(v); }
// Cuts to 32 bits before taking the sign: 0x1FFFFFFFF becomes 0xFFFFFFFF and then -1.
s32 sg(u64 v) { return static_cast<s32>(static_cast<u32>(v)); }
u64 truth(bool b) { return b ? 1 : 0; }
// Signedness 0 means signed and any other value unsigned, here and in the helpers below. With a =
// 0xFFFFFFFF and b = 1 the signed compare is true (-1 < 1) and the unsigned one false.
bool less(u32 s, u32 a, u32 b) { return s == 0 ? static_cast<s32>(a) < static_cast<s32>(b) : a < b; }
// Counts of 32 and more need their own case, because C++ leaves such a shift of a 32-bit value
// undefined; the stated result is 0.
u32 shiftLeft(u32 a, u32 n) { return n >= 32 ? 0 : a << n; }
u32 shiftRight(u32 s, u32 a, u32 n) {
  // Capping the count at 31 makes a larger signed shift fill the word with the sign: 0x80000000 by
  // 40 gives 0xFFFFFFFF, where the unsigned shift below gives 0.
  if (s == 0) return static_cast<u32>(static_cast<s32>(a) >> (n > 31 ? 31 : n));
  return n >= 32 ? 0 : a >> n;
}
u32 rotate(u32 a, u32 n) {
  // Rotation counts wrap instead of saturating as shifts do: 33 rotates by 1, and 32 leaves the
  // value as it was.
  n &= 31;
  // Zero is split off because the right shift would then be by 32, which is undefined. For n = 1,
  // 0x80000001 becomes 2 | 1 = 3.
  return n == 0 ? a : (a << n | a >> (32 - n));
}
// Rules out a zero divisor and the signed -2147483648 / -1, whose quotient 2147483648 does not
// fit. Both are undefined in C++, so this must hold before quotient is called.
bool divisible(u32 s, u32 a, u32 b) { return b != 0 && !(s == 0 && a == 0x80000000u && b == 0xFFFFFFFFu); }
// Signed division truncates toward zero, so -7 / 2 gives -3.
u32 quotient(u32 s, u32 a, u32 b) {
  return s == 0 ? static_cast<u32>(static_cast<s32>(a) / static_cast<s32>(b)) : a / b;
}

using Value = std::function<bool(u32, const u64*, u32, u64*)>;

// A stated value that is always defined.
Value always(std::function<u64(u32 s, const u64* v, u32 k)> f) {
  // The function is captured by copy, since the returned closure is kept in the operation table
  // long after this call has ended.
  return [f](u32 s, const u64* v, u32 k, u64* out) {
    *out = f(s, v, k);
    return true;
  };
}

// Each row fills FoldOperation in field order, so the builder comes just before its stated value.
// A builder and its statement must agree on operand order and on the meaning of s and k. An
// operation becomes testable by name as soon as its row is here.
std::vector<FoldOperation> makeOperations() {
  using O = FoldOperand;
  // Shared operand lists; rows that need a condition or a count spell out their own.
  const std::vector<O> one = {O::VALUE}, two = {O::VALUE, O::VALUE}, none = {};
  // Short names for the immediate kinds: C draws from IMMEDIATES, S draws a shift count, and N
  // leaves the immediate 0.
  const auto C = FoldOperation::CONSTANT, N = FoldOperation::NO_IMMEDIATE, S = FoldOperation::SHIFT_COUNT;
  const auto L = FoldResult::LOW32, W = FoldResult::WIDE64, B = FoldResult::CONDITION;
  // The 32-bit statements compute in u32 and widen afterwards, so they wrap: addImm32 of
  // 0xFFFFFFFF and 1 states 0, not 0x100000000. The ordered compares all come from less, by
  // swapping its arguments, negating it, or both: a > k is less(k, a), and a <= k is !less(k, a).
  std::vector<FoldOperation> ops = {
      // Constants, arithmetic and bitwise operations.
      {"constant32", none, C, false, L, [](IR* ir, u32, Expression* const*, s32 k) { return MkI::constant32(ir, k); },
       always([](u32, const u64*, u32 k) { return u64{k}; })},
      {"addImm32", one, C, false, L, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::addImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{lo(v[0]) + k}; })},
      {"subImm32", one, C, false, L, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::subImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{lo(v[0]) - k}; })},
      {"add32", two, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::add32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return u64{lo(v[0]) + lo(v[1])}; })},
      {"sub32", two, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::sub32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return u64{lo(v[0]) - lo(v[1])}; })},
      {"neg32", one, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::neg32(ir, o[0]); },
       always([](u32, const u64* v, u32) { return u64{0u - lo(v[0])}; })},
      {"not32", one, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::not32(ir, o[0]); },
       always([](u32, const u64* v, u32) { return u64{~lo(v[0])}; })},
      {"mulImm32", one, C, false, L, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::mulImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{lo(v[0]) * k}; })},
      {"mul32", two, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::mul32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return u64{lo(v[0]) * lo(v[1])}; })},
      {"mulHigh32", two, N, true, L,
       [](IR* ir, u32 s, Expression* const* o, s32) { return MkI::mulHigh32(ir, s, o[0], o[1]); },
       always([](u32 s, const u64* v, u32) {
         // Both factors are sign-extended to 64 bits before multiplying. For 0xFFFFFFFF times
         // itself the signed product is 1, with high word 0, while the unsigned one is
         // 0xFFFFFFFE00000001, with high word 0xFFFFFFFE.
         const u64 product = s == 0 ? static_cast<u64>(static_cast<std::int64_t>(sg(v[0])) * sg(v[1]))
                                    : u64{lo(v[0])} * lo(v[1]);
         return product >> 32;
       })},
      {"div32", two, N, true, L,
       [](IR* ir, u32 s, Expression* const* o, s32) { return MkI::div32(ir, s, o[0], o[1], true); },
       [](u32 s, const u64* v, u32, u64* out) {
         // Returning false leaves the output untouched and tells the caller to skip the comparison
         // for these operand values.
         if (!divisible(s, lo(v[0]), lo(v[1]))) return false;
         *out = quotient(s, lo(v[0]), lo(v[1]));
         return true;
       }},
      {"mod32", two, N, true, L, [](IR* ir, u32 s, Expression* const* o, s32) { return MkI::mod32(ir, s, o[0], o[1]); },
       [](u32 s, const u64* v, u32, u64* out) {
         // The remainder is rebuilt from the quotient, so it takes the dividend's sign: for -7 and
         // 2 it is -7 - (-3 * 2) = -1. It is undefined in the same cases as the quotient.
         if (!divisible(s, lo(v[0]), lo(v[1]))) return false;
         *out = lo(v[0]) - quotient(s, lo(v[0]), lo(v[1])) * lo(v[1]);
         return true;
       }},
      {"andImm32", one, C, false, L, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::andImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{lo(v[0]) & k}; })},
      {"and32", two, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::and32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return u64{lo(v[0]) & lo(v[1])}; })},
      {"orImm32", one, C, false, L, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::orImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{lo(v[0]) | k}; })},
      {"or32", two, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::or32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return u64{lo(v[0]) | lo(v[1])}; })},
      {"xorImm32", one, C, false, L, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::xorImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{lo(v[0]) ^ k}; })},
      {"xor32", two, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::xor32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return u64{lo(v[0]) ^ lo(v[1])}; })},
      {"select32", {O::CONDITION, O::VALUE, O::VALUE}, N, false, L,
       [](IR* ir, u32, Expression* const* o, s32) { return MkI::select32(ir, o[0], o[1], o[2]); },
       always([](u32, const u64* v, u32) { return u64{lo(v[0]) != 0 ? lo(v[1]) : lo(v[2])}; })},
      {"evenParity8", one, N, false, B, [](IR* ir, u32, Expression* const* o, s32) { return MkI::evenParity8(ir, o[0]); },
       always([](u32, const u64* v, u32) { return truth(__builtin_popcount(lo(v[0]) & 0xFF) % 2 == 0); })},
      {"byteSwap32", one, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::byteSwap32(ir, o[0]); },
       always([](u32, const u64* v, u32) { return u64{__builtin_bswap32(lo(v[0]))}; })},
      {"byteSwap16", one, N, false, L, [](IR* ir, u32, Expression* const* o, s32) { return MkI::byteSwap16(ir, o[0]); },
       always([](u32, const u64* v, u32) { return u64{__builtin_bswap16(static_cast<std::uint16_t>(v[0]))}; })},

      // Shifts and rotates.
      {"shiftLeft32", one, S, false, L,
       [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::shiftLeft32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{shiftLeft(lo(v[0]), k)}; })},
      {"shiftRight32", one, S, true, L,
       [](IR* ir, u32 s, Expression* const* o, s32 k) { return MkI::shiftRight32(ir, s, o[0], k); },
       always([](u32 s, const u64* v, u32 k) { return u64{shiftRight(s, lo(v[0]), k)}; })},
      {"shiftRightVariable32", {O::VALUE, O::COUNT}, N, true, L,
       [](IR* ir, u32 s, Expression* const* o, s32) { return MkI::shiftRightVariable32(ir, s, o[0], o[1]); },
       always([](u32 s, const u64* v, u32) { return u64{shiftRight(s, lo(v[0]), lo(v[1]))}; })},
      {"shiftLeftVariable32", {O::VALUE, O::COUNT}, N, false, L,
       [](IR* ir, u32, Expression* const* o, s32) { return MkI::shiftLeftVariable(ir, o[0], o[1], 2); },
       always([](u32, const u64* v, u32) { return u64{shiftLeft(lo(v[0]), lo(v[1]))}; })},
      {"shiftLeftVariable64", {O::VALUE, O::COUNT}, N, false, W,
       [](IR* ir, u32, Expression* const* o, s32) { return MkI::shiftLeftVariable(ir, o[0], o[1], 3); },
       always([](u32, const u64* v, u32) { return v[1] >= 64 ? 0 : v[0] << v[1]; })},
      {"shift64", one, S, true, W, [](IR* ir, u32 s, Expression* const* o, s32 k) { return MkI::shift64(ir, s, o[0], k); },
       always([](u32 s, const u64* v, u32 k) {
         // Immediate counts run to 70, so this cap and the zero below are both reached. A signed
         // shift by 63 or more leaves only copies of bit 63.
         if (s == 0) return static_cast<u64>(static_cast<std::int64_t>(v[0]) >> (k > 63 ? 63 : k));
         return k >= 64 ? 0 : v[0] >> k;
       })},
      {"shiftLeftImm64", one, S, false, W,
       [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::shiftLeftImm64(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return k >= 64 ? 0 : v[0] << k; })},
      {"rotateLeftImm32", one, S, false, L,
       [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::rotateLeftImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return u64{rotate(lo(v[0]), k)}; })},
      {"rotateLeft32", {O::VALUE, O::COUNT}, N, false, L,
       [](IR* ir, u32, Expression* const* o, s32) { return MkI::rotateLeft32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return u64{rotate(lo(v[0]), lo(v[1]))}; })},

      // Compares and conditions.
      {"eqImm32", one, C, false, B, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::eqImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return truth(lo(v[0]) == k); })},
      {"neImm32", one, C, false, B, [](IR* ir, u32, Expression* const* o, s32 k) { return MkI::neImm32(ir, o[0], k); },
       always([](u32, const u64* v, u32 k) { return truth(lo(v[0]) != k); })},
      {"eq32", two, N, false, B, [](IR* ir, u32, Expression* const* o, s32) { return MkI::eq32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return truth(lo(v[0]) == lo(v[1])); })},
      {"notEqual32", two, N, false, B,
       [](IR* ir, u32, Expression* const* o, s32) { return MkI::notEqual32(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return truth(lo(v[0]) != lo(v[1])); })},
      {"ltImm32", one, C, true, B,
       [](IR* ir, u32 s, Expression* const* o, s32 k) { return MkI::ltImm32(ir, s, o[0], k); },
       always([](u32 s, const u64* v, u32 k) { return truth(less(s, lo(v[0]), k)); })},
      {"gtImm32", one, C, true, B,
       [](IR* ir, u32 s, Expression* const* o, s32 k) { return MkI::gtImm32(ir, s, o[0], k); },
       always([](u32 s, const u64* v, u32 k) { return truth(less(s, k, lo(v[0]))); })},
      {"geImm32", one, C, true, B,
       [](IR* ir, u32 s, Expression* const* o, s32 k) { return MkI::geImm32(ir, s, o[0], k); },
       always([](u32 s, const u64* v, u32 k) { return truth(!less(s, lo(v[0]), k)); })},
      {"leImm32", one, C, true, B,
       [](IR* ir, u32 s, Expression* const* o, s32 k) { return MkI::leImm32(ir, s, o[0], k); },
       always([](u32 s, const u64* v, u32 k) { return truth(!less(s, k, lo(v[0]))); })},
      {"lt32", two, N, true, B, [](IR* ir, u32 s, Expression* const* o, s32) { return MkI::lt32(ir, s, o[0], o[1]); },
       always([](u32 s, const u64* v, u32) { return truth(less(s, lo(v[0]), lo(v[1]))); })},
      {"le32", two, N, true, B, [](IR* ir, u32 s, Expression* const* o, s32) { return MkI::le32(ir, s, o[0], o[1]); },
       always([](u32 s, const u64* v, u32) { return truth(!less(s, lo(v[1]), lo(v[0]))); })},
      {"boolNot32", {O::CONDITION}, N, false, B,
       [](IR* ir, u32, Expression* const* o, s32) { return MkI::boolNot32(ir, o[0]); },
       always([](u32, const u64* v, u32) { return truth(lo(v[0]) == 0); })},
      {"orValues", {O::CONDITION, O::CONDITION}, N, false, B,
       [](IR* ir, u32, Expression* const* o, s32) { return MkI::orValues(ir, o[0], o[1]); },
       always([](u32, const u64* v, u32) { return truth(lo(v[0]) != 0 || lo(v[1]) != 0); })},
  };
  return ops;
}

// Throws on an unknown name, so a misspelt operation cannot silently drop out of a test. The
// reference points into the static table and stays valid.
const FoldOperation& operationNamed(const std::string& name) {
  for (const FoldOperation& op : foldOperations())
    if (op.name == name) return op;
  throw std::invalid_argument("no folding operation " + name);
}

// One built operation: its operands, immediate and signedness, and the node it gave.
struct Built {
  // Points into the static table, which outlives the tree.
  const FoldOperation* op;
  std::uint32_t signedness;
  // The nodes exactly as handed to the builder; each round evaluates them again to get the inputs
  // of the stated value.
  std::vector<Expression*> operands;
  // Held as raw bits and cast back to signed for the builder, so -1 is 0xFFFFFFFF here.
  std::uint32_t immediate;
  Expression* node;
};

// A node whose value the test sets itself. The mask given to makeLeaf is kept so that every bound
// value stays within the bits the folding was told are possible.
struct Leaf {
  Expression* node;
  u64 mask;
};

// Picks from a pool, favouring its recent entries so that trees grow deep, and now and then
// one of its first entries (leaves and constants), whose values meet the immediates.
Expression* pick(std::mt19937& random, const std::vector<Expression*>& pool) {
  // In the value pool the first 14 entries are the 6 leaves, the 7 constants and the first built
  // result; the minimum keeps the index inside the smaller condition and count pools.
  if (random() % 3 == 0) return pool[random() % std::min<std::size_t>(pool.size(), 14)];
  std::uniform_int_distribution<std::size_t> any(0, pool.size() - 1);
  // The larger of two uniform draws leans toward the end of the pool: with 4 entries the last is
  // taken 7 times in 16 and the first once in 16.
  const std::size_t i = any(random), j = any(random);
  return pool[i > j ? i : j];
}

// Leaf values: edges, small numbers, the immediates and their neighbours (which meet the
// compares at their boundaries), and random bits.
u64 leafValue(std::mt19937_64& random, u64 mask) {
  // The cast to u32 keeps a negative immediate from spreading into the upper half: -1 gives
  // 0xFFFFFFFF, the same bits a 32-bit compare uses.
  const u64 immediate = static_cast<u32>(IMMEDIATES[random() % (sizeof IMMEDIATES / sizeof IMMEDIATES[0])]);
  switch (random() % 8) {
    case 6:
      return immediate & mask;
    case 7:
      // Adds -1, 0 or 1. Below 0 the unsigned sum wraps to all ones, and the mask then cuts it to
      // what the leaf may hold.
      return (immediate + (random() % 3) - 1) & mask;
    case 0:
      return 0;
    case 1:
      return mask;
    case 2:
      // Runs from 0 to 69, so it falls on both sides of the shift limits 32 and 64.
      return (random() % 70) & mask;
    case 3:
      // Forces the 32-bit sign bit on, where the mask allows it.
      return (0x80000000ull | random()) & mask;
    default:
      return random() & mask;
  }
}

// With 6 trees and 40 rounds this makes at most 90 * 6 * 40 = 21600 comparisons per seed.
constexpr int OPERATIONS_PER_TREE = 90;
constexpr int TREES_PER_SEED = 6;
constexpr int VALUE_ROUNDS = 40;

// The operation list must not be empty, since its size is a divisor below. The function has to
// return void because ASSERT_NE leaves it with a plain return.
void checkTree(const std::vector<const FoldOperation*>& operations, unsigned seed, int tree) {
  IRTestContext test;
  IR* ir = test.ir();
  // Gives each tree of a seed its own stream: seed 1, tree 2 starts from 7921.
  std::mt19937 random(seed * 7919u + static_cast<unsigned>(tree));
  std::vector<Leaf> leaves;
  std::vector<Expression*> values, conditions, counts;
  for (u64 mask : LEAF_MASKS) {
    Expression* leaf = makeLeaf(ir, mask);
    leaves.push_back({leaf, mask});
    values.push_back(leaf);
    // The same node sits in both pools, so one leaf can serve as a condition and as an ordinary
    // value within one tree.
    if (mask == 1) conditions.push_back(leaf);
  }
  for (s32 k : CONSTANTS) values.push_back(MkI::constant32(ir, k));
  conditions.push_back(MkI::constant32(ir, 0));
  conditions.push_back(MkI::constant32(ir, 1));
  // The mask 63 keeps this leaf in the count range. The count pool never receives built results,
  // which could exceed it.
  Expression* countLeaf = makeLeaf(ir, 63);
  leaves.push_back({countLeaf, 63});
  counts.push_back(countLeaf);
  // Includes 31 and 32, the last count that keeps bits in a 32-bit shift and the first that does
  // not.
  for (s32 k : {0, 1, 8, 31, 32, 63}) counts.push_back(MkI::constant32(ir, k));

  std::vector<Built> built;
  for (int i = 0; i < OPERATIONS_PER_TREE; ++i) {
    const FoldOperation& op = *operations[random() % operations.size()];
    // The immediate stays 0 unless the operation takes one.
    Built b{&op, static_cast<std::uint32_t>(random() % 2), {}, 0, nullptr};
    for (std::size_t i = 0; i < op.operands.size(); ++i) {
      const FoldOperand kind = op.operands[i];
      const auto& pool = kind == FoldOperand::CONDITION ? conditions : kind == FoldOperand::COUNT ? counts : values;
      // Now and then the operand before again, for the rules on equal operands.
      const bool again = i > 0 && op.operands[i - 1] == kind && random() % 5 == 0;
      b.operands.push_back(again ? b.operands.back() : pick(random, pool));
    }
    // Counts from 0 to 70 reach past the width of both the 32-bit and the 64-bit operations.
    if (op.immediate == FoldOperation::SHIFT_COUNT) b.immediate = random() % 71;
    if (op.immediate == FoldOperation::CONSTANT)
      b.immediate = static_cast<u32>(IMMEDIATES[random() % (sizeof IMMEDIATES / sizeof IMMEDIATES[0])]);
    b.node = op.build(ir, b.signedness, b.operands.data(), static_cast<s32>(b.immediate));
    ASSERT_NE(b.node, nullptr) << op.name;
    // Every result becomes a possible operand, 64-bit ones and conditions included, so rules that
    // look through nested nodes get input.
    values.push_back(b.node);
    // Only results stated as 0 or 1 may enter this pool, since the operations drawing from it take
    // their operand as a condition.
    if (op.result == FoldResult::CONDITION) conditions.push_back(b.node);
    built.push_back(b);
  }

  // A separate generator, so the leaf values do not depend on how many draws the construction
  // used.
  std::mt19937_64 valueRandom(seed * 104729ull + static_cast<u64>(tree));
  for (int round = 0; round < VALUE_ROUNDS; ++round) {
    // A new evaluator each round, so nothing bound or computed for earlier leaf values carries
    // over.
    IREvaluator evaluator;
    for (const Leaf& leaf : leaves) evaluator.bind(leaf.node, leafValue(valueRandom, leaf.mask));
    for (const Built& b : built) {
      // Three places suffice: select32, with three operands, takes the most.
      u64 operandValues[3] = {};
      for (std::size_t i = 0; i < b.operands.size(); ++i)
        operandValues[i] = evaluator.evaluateExpression(b.operands[i]).low;
      u64 expected = 0;
      // Evaluated before the test for a defined result, so the evaluator's mask check covers this
      // node even when there is nothing to compare.
      const u64 got = evaluator.evaluateExpression(b.node).low;
      if (!b.op->value(b.signedness, operandValues, b.immediate, &expected)) continue;
      const bool wide = b.op->result == FoldResult::WIDE64;
      // A 32-bit result may have anything in its upper half: 0x100000005 matches a stated 5 for
      // LOW32 but not for WIDE64. A condition must be exactly 1 when true, not merely nonzero.
      const u64 compared = wide ? got : lo(got);
      if (compared == (wide ? expected : lo(expected))) continue;
      std::ostringstream operands;
      for (std::size_t i = 0; i < b.operands.size(); ++i)
        operands << " " << nodeClassName(b.operands[i]) << "=0x" << std::hex << operandValues[i];
      // The result is printed in full, uncut, so its upper half shows even where only the low word
      // was compared.
      ADD_FAILURE() << "seed " << seed << " tree " << tree << ": " << b.op->name << "(signedness " << b.signedness
                    << ", immediate 0x" << std::hex << b.immediate << ";" << operands.str() << ") gave "
                    << nodeClassName(b.node) << " = 0x" << got << ", stated 0x" << expected;
      return;
    }
    // Catches failures recorded outside this loop's own comparison, so that one bad node does not
    // repeat its report in each round.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

const std::vector<FoldOperation>& foldOperations() {
  // Built once, on the first call. The vector never changes afterwards, and the operation pointers
  // held by the trees rely on that.
  static const std::vector<FoldOperation> operations = makeOperations();
  return operations;
}

void checkFoldingPreservesValues(const std::vector<std::string>& names, const std::vector<unsigned>& seeds) {
  std::vector<const FoldOperation*> operations;
  // All names are resolved before the first tree is built. A name listed twice stays twice and is
  // drawn more often.
  for (const std::string& name : names) operations.push_back(&operationNamed(name));
  for (unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int tree = 0; tree < TREES_PER_SEED; ++tree) {
      checkTree(operations, seed, tree);
      // A failed assertion only leaves checkTree, so the loop has to ask for itself whether to go
      // on.
      if (::testing::Test::HasFailure()) return;
    }
  }
}
