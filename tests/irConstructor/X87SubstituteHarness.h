// The x87 substitute harness: one x87 state (slots, TOP and valid bits, control word,
// condition codes and flags, EFLAGS' CF and ZF, a data window) runs one instruction
// through the interpreter's x87 in the model of the routine under test, and, on a copy of
// the same state, the routine with its arguments written as the builder's set-up writes
// them and the builder's push or pop applied to the translation-time tag. What the routine
// writes must equal what the interpreter wrote.
#pragma once

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../interpreter/X87InstructionBench.h"
#include "irConstructor/Sx86/x87/X87SubstituteSupport.h"
#include "irConstructor/Sx86/x87/X87SubstituteTables.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

namespace x87harness {

using singleinstruction::DATA;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t OPERAND = x87instruction::OPERAND;
constexpr std::uint32_t WINDOW_BYTES = 112;  // an FNSAVE area and a little more

// The translation-time stack step of a row.
enum StackStep { KEEP, PUSH, POP, PUSHES_ITSELF };
// What "temp2" carries: nothing, ST(i)'s index, the operand's address, or the operand's
// integer value (loaded and sign-extended from 32 or 16 bits).
enum Argument { NO_ARGUMENT, INDEX, ADDRESS, VALUE32, VALUE16 };
// What "temp3" carries: nothing, the source index s, the FCMOVB or FCMOVE condition, or
// the TOP before the push.
enum Third { NO_THIRD, SOURCE, CONDITION_CF, CONDITION_ZF, OLD_TOP };
// The memory operand's kind, which decides the values the cases put there.
enum Operand { NONE, INT16, INT32, INT64, REAL32, REAL64, REAL80, BCD, AREA };
// What is compared besides the slots.
enum Compared : unsigned {
  CODES = 1,        // C0 to C3, "fpIE", "fpZE" and "fpDE"
  EFLAGS = 2,       // OF, SF, ZF, AF, PF and CF
  AX_WORD = 4,      // AX
  WINDOW = 8,       // every byte of the window
  ENVIRONMENT = 16, // the window with the environment's upper halves masked
  TOP_AND_VALID = 32,
  CONTROL = 64,     // "fpcw"
};

struct Row {
  std::string name;
  std::vector<std::uint8_t> bytes;
  X87SubstituteRoutine hostDoubleRoutine;
  X87SubstituteRoutine extendedRoutine;
  StackStep step;
  Argument argument;
  std::uint32_t index;  // i, or d of the register arithmetic
  Third third;
  std::uint32_t source;  // s of the register arithmetic
  Operand operand;
  unsigned compared;
};

// One x87 state in physical terms.
struct State {
  bool extended = false;
  std::uint32_t top = 0;
  std::uint8_t valid = 0;
  bool stackFault = false;
  std::uint32_t control = 0x37F;
  std::uint32_t codes = 0;  // C3 C2 C1 C0 as four binary digits
  std::uint32_t ie = 0, ze = 0, de = 0;
  std::uint32_t cf = 0, zf = 0;
  floatx80 extendedSlots[8] = {};
  std::uint64_t doubleSlots[8] = {};
  std::uint8_t window[WINDOW_BYTES] = {};
};

inline floatx80 extendedOf(std::uint16_t high, std::uint64_t low) { return floatx80{low, high}; }
inline std::uint64_t bitsOf(double value) { return x87substitute::bitsOfDouble(value); }
// An 80-bit value as the double-mode state holds it: narrowed to nearest, a NaN as a quiet
// NaN of its sign.
inline std::uint64_t doubleStateOf(floatx80 value) {
  const double narrowed = x87bench::narrowed(value);
  return narrowed == narrowed ? bitsOf(narrowed) : (value.high & 0x8000 ? 0xFFF8000000000001ULL : 0x7FF8000000000001ULL);
}

// A state from a 108-byte FNSAVE image (control, status and tag words, ST(0) to ST(7)),
// the double model's slots holding the registers narrowed.
inline State stateOfImage(const std::vector<std::uint8_t>& image, bool extendedModel) {
  auto word = [&](std::uint32_t offset) { return std::uint32_t(image[offset] | image[offset + 1] << 8); };
  State state;
  state.extended = extendedModel;
  state.control = word(0);
  const std::uint32_t status = word(4), tags = word(8);
  state.top = (status >> 11) & 7;
  state.codes = (status >> 8 & 7) | (status >> 14 & 1) << 3;
  state.ie = status & 1;
  state.de = status >> 1 & 1;
  state.ze = status >> 2 & 1;
  state.stackFault = (status >> 6 & 1) != 0;
  for (std::uint32_t p = 0; p < 8; ++p)
    if ((tags >> (2 * p) & 3) != 3) state.valid |= std::uint8_t(1u << p);
  for (std::uint32_t i = 0; i < 8; ++i) {
    floatx80 value{0, std::uint16_t(word(28 + 10 * i + 8))};
    for (std::uint32_t b = 0; b < 8; ++b) value.low |= std::uint64_t(image[28 + 10 * i + b]) << (8 * b);
    const std::uint32_t p = (state.top + i) & 7;
    state.extendedSlots[p] = value;
    state.doubleSlots[p] = doubleStateOf(value);
  }
  return state;
}

// Operand pools: the values the random states draw from.
inline const std::vector<floatx80>& extendedPool() {
  static const std::vector<floatx80> pool = {
      extendedOf(0x3FFF, 0x8000000000000000ULL), extendedOf(0xBFFF, 0xC000000000000000ULL),  // 1, -1.5
      extendedOf(0x4000, 0xA000000000000000ULL), extendedOf(0xC000, 0xA000000000000000ULL),  // 2.5, -2.5
      extendedOf(0x3FFE, 0x8000000000000000ULL), extendedOf(0x4002, 0xC000000000000000ULL),  // 0.5, 12
      extendedOf(0x400D, 0xFFFF000000000000ULL), extendedOf(0x400E, 0x8000000000000000ULL),  // 32767.5, 32768
      extendedOf(0x401D, 0xFFFFFFFE00000000ULL), extendedOf(0xC01E, 0x8000000000000000ULL),  // 2^31-1, -2^31
      extendedOf(0x403D, 0xFFFFFFFFFFFFFFFFULL), extendedOf(0x403E, 0x8000000000000000ULL),  // 2^63-0.5, 2^63
      extendedOf(0xC03E, 0x8000000000000000ULL), extendedOf(0x403A, 0xDE0B6B3A763FFFFFULL),  // -2^63, 10^18-0.5
      extendedOf(0x3FFD, 0x95F619980C4336F8ULL), extendedOf(0x4000, 0xC90FDAA22168C235ULL),  // 1-sqrt2/2, pi
      extendedOf(0x0000, 0x0000000000000000ULL), extendedOf(0x8000, 0x0000000000000000ULL),  // +0, -0
      extendedOf(0x0000, 0x0000000000000001ULL), extendedOf(0x8000, 0x4000000000000000ULL),  // denormals
      extendedOf(0x0000, 0x8000000000000000ULL), extendedOf(0x4000, 0x4000000000000000ULL),  // pseudo-denormal, unnormal
      extendedOf(0x7FFF, 0x8000000000000000ULL), extendedOf(0xFFFF, 0x8000000000000000ULL),  // +inf, -inf
      extendedOf(0x7FFF, 0xC000000000000001ULL), extendedOf(0xFFFF, 0xA000000000000000ULL),  // qNaN, sNaN
      extendedOf(0x7FFF, 0x0000000000000000ULL), extendedOf(0x43FF, 0x8000000000000000ULL),  // 0x7FFF/0, huge
      extendedOf(0x3FBF, 0xFFFFFFFFFFFFFFFFULL), extendedOf(0x3FF5, 0x8000000000000000ULL),  // tiny, 1/1024
      extendedOf(0x4012, 0xC350000000000000ULL), extendedOf(0xBFFF, 0x8000000000000000ULL),  // 100000, -1
  };
  return pool;
}
inline const std::vector<std::uint64_t>& doublePool() {
  static const std::vector<std::uint64_t> pool = {
      bitsOf(1.0), bitsOf(-1.5), bitsOf(2.5), bitsOf(-2.5), bitsOf(0.5), bitsOf(12.0), bitsOf(32767.5), bitsOf(32768.0),
      bitsOf(2147483647.0), bitsOf(-2147483648.0), bitsOf(2147483648.0), bitsOf(9223372036854775808.0),
      bitsOf(-9223372036854775808.0), bitsOf(9223372036854774784.0), bitsOf(1e18), bitsOf(999999999999999872.0),
      bitsOf(3.141592653589793), bitsOf(0.0), bitsOf(-0.0), 0x0000000000000001ULL, 0x800FFFFFFFFFFFFFULL,
      0x7FF0000000000000ULL, 0xFFF0000000000000ULL, 0x7FF8000000000001ULL, 0xFFF4000000000000ULL,
      bitsOf(1e300), bitsOf(-7.0), bitsOf(100000.0), bitsOf(2.9), bitsOf(0.25)};
  return pool;
}

class X87SubstituteHarness : public x87instruction::X87Instruction {
 public:
  ~X87SubstituteHarness() override { swapMode = SWAP_MODE_NATURAL; }

  // A random state of the model: every register valid but the one below TOP (so that
  // pushes have room), values from the pool, any rounding and precision control.
  State randomState(bool extendedModel) {
    State state;
    state.extended = extendedModel;
    state.top = random() % 8;
    state.valid = std::uint8_t(~(1u << ((state.top + 7) & 7)));
    state.stackFault = random() % 4 == 0;
    state.control = 0x37F & ~0xF00u;
    state.control |= (random() % 4) << 10 | (random() % 4 == 0 ? 0 : random() % 2 == 0 ? 2 : 3) << 8;
    state.codes = random() % 16;
    state.ie = random() % 2;
    state.cf = random() % 2;
    state.zf = random() % 2;
    for (std::uint32_t p = 0; p < 8; ++p) {
      state.extendedSlots[p] = extendedPool()[random() % extendedPool().size()];
      state.doubleSlots[p] = doublePool()[random() % doublePool().size()];
    }
    for (std::uint8_t& byte : state.window) byte = std::uint8_t(random());
    return state;
  }

  // The operand of a row in the window, from the pools.
  void randomOperand(State* state, Operand operand) {
    auto put = [&](std::uint64_t value, std::uint32_t bytes) {
      for (std::uint32_t i = 0; i < bytes; ++i) state->window[i] = std::uint8_t(value >> (8 * i));
    };
    static const std::int64_t integers[] = {0, 1, -1, 2, -3, 7, 100, -32768, 32767, 0x7FFFFFFF, -0x7FFFFFFF - 1,
                                            1000000007, -999};
    std::int64_t integer = integers[random() % (sizeof integers / sizeof integers[0])];
    std::uint64_t real = doublePool()[random() % doublePool().size()];
    SoftFloatStatus nearest = {0, 0, 0, 3};
    switch (operand) {
      case INT16:
        put(std::uint64_t(integer), 2);
        break;
      case INT32:
        put(std::uint64_t(integer), 4);
        break;
      case INT64:
        put(random() % 3 == 0 ? 0x7FFFFFFFFFFFFFFFULL : std::uint64_t(integer) * 0x10000001ULL, 8);
        break;
      case REAL32:
        put(float64_to_float32(real, &nearest), 4);
        break;
      case REAL64:
        put(real, 8);
        break;
      case REAL80: {
        floatx80 value = extendedPool()[random() % extendedPool().size()];
        put(value.low, 8);
        state->window[8] = std::uint8_t(value.high);
        state->window[9] = std::uint8_t(value.high >> 8);
        break;
      }
      case BCD:
        for (std::uint32_t k = 0; k < 9; ++k) state->window[k] = std::uint8_t((random() % 10) << 4 | random() % 10);
        state->window[9] = std::uint8_t(random() % 2 ? 0x80 : 0);
        break;
      default:
        break;
    }
  }

  // Writes the state into the bench: the interpreter's tag and the register file.
  void load(const State& state) {
    useMode(state.extended);
    bench.setWord(REG_FPCW, state.control);
    std::fesetround(roundingModes[(state.control >> 10) & 3]);
    const RegisterID codes[] = {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3};
    for (std::uint32_t c = 0; c < 4; ++c) bench.setWord(codes[c], (state.codes >> c) & 1);
    bench.setWord(REG_FPIE, state.ie);
    bench.setWord(REG_FPZE, state.ze);
    bench.setWord(REG_FPDE, state.de);
    bench.setWord(REG_CF, state.cf);
    bench.setWord(REG_ZF, state.zf);
    std::uint64_t tag = (state.extended ? Tag::F80 : 0) | (state.stackFault ? Tag::X87_STACK_FAULT : 0) |
                        std::uint64_t(state.valid) << Tag::IN_USE_SHIFT | std::uint64_t(state.top) << Tag::TOP_SHIFT;
    interpreter()->runningTag = tag;
    for (std::uint32_t p = 0; p < 8; ++p) {
      x87substitute::writeExtended(bench.context, p, state.extendedSlots[p]);
      x87substitute::writeDouble(bench.context, p, x87substitute::doubleOfBits(state.doubleSlots[p]));
    }
    std::memcpy(Bench::host(OPERAND), state.window, WINDOW_BYTES);
  }

  // The copy of the register file, the window and the tag before and after each engine.
  struct Snapshot {
    std::vector<std::uint32_t> registers;
    std::vector<std::uint8_t> window;
    std::uint64_t tag;
  };
  Snapshot snapshot() {
    Snapshot taken;
    taken.registers.assign(bench.context->registers, bench.context->registers + LAST_VALUE_RegisterID);
    taken.window.assign(Bench::host(OPERAND), Bench::host(OPERAND) + WINDOW_BYTES);
    taken.tag = interpreter()->runningTag;
    return taken;
  }
  void restore(const Snapshot& taken) {
    std::memcpy(bench.context->registers, taken.registers.data(), taken.registers.size() * 4);
    std::memcpy(Bench::host(OPERAND), taken.window.data(), WINDOW_BYTES);
    interpreter()->runningTag = taken.tag;
  }

  // Sets "temp1" to "temp3", "fptag", "fpSF", "fp_stack_top" and the thread's tag words as
  // the builder's set-up would for the row, then calls the routine. Returns the
  // translation-time tag after the builder's push or pop. `operand`: where the row's
  // memory operand lies.
  std::uint64_t callRoutine(const Row& row, const State& state, std::uint64_t tag, std::uint32_t operand = OPERAND) {
    ThreadContext* context = bench.context;
    std::uint32_t top = state.top;
    if (row.step == PUSH) top = (top + 7) & 7;
    std::uint64_t translationTag = x87::withTop(tag, top);
    if (row.step == PUSH) translationTag |= x87::validBit(top);
    using x87substitute::setWord;
    setWord(context, REG_TEMP1, row.operand == AREA && row.argument == NO_ARGUMENT ? operand : top);
    std::uint32_t value = std::uint32_t(Bench::getLittle(OPERAND, 4));
    switch (row.argument) {
      case INDEX:
        setWord(context, REG_TEMP2, row.index);
        break;
      case ADDRESS:
        setWord(context, REG_TEMP2, operand);
        break;
      case VALUE32:
        setWord(context, REG_TEMP2, value);
        break;
      case VALUE16:
        setWord(context, REG_TEMP2, std::uint32_t(std::int32_t(std::int16_t(value))));
        break;
      default:
        break;
    }
    switch (row.third) {
      case SOURCE:
        setWord(context, REG_TEMP3, row.source);
        break;
      case CONDITION_CF:
        setWord(context, REG_TEMP3, state.cf);
        break;
      case CONDITION_ZF:
        setWord(context, REG_TEMP3, state.zf);
        break;
      case OLD_TOP:
        setWord(context, REG_TEMP3, state.top);
        break;
      default:
        break;
    }
    setWord(context, REG_FPTAG, std::uint32_t(translationTag >> Tag::IN_USE_SHIFT) & 0xFF);
    setWord(context, REG_FPSF, (translationTag & Tag::X87_STACK_FAULT) != 0);
    setWord(context, REG_FP_STACK_TOP, top);
    setWord(context, REG_COMPTAG1, std::uint32_t(translationTag >> 32));
    setWord(context, REG_COMPTAG2, std::uint32_t(translationTag));
    (state.extended ? row.extendedRoutine : row.hostDoubleRoutine)(context);
    if (row.step == POP) {
      if ((translationTag & x87::validBit(top)) == 0) translationTag |= Tag::X87_STACK_FAULT;
      translationTag = x87::withTop(translationTag & ~x87::validBit(top), top + 1);
    }
    return translationTag;
  }

  // Whether byte i of the row's memory operand is one of the environment's upper halves,
  // which the routines write as all ones and the interpreter keeps.
  static bool unmatchedEnvironmentByte(const Row& row, std::uint32_t i) {
    return (row.compared & ENVIRONMENT) != 0 && i < 28 && (i & 3) >= 2;
  }

  // Runs the row on the state through both engines and compares.
  void check(const Row& row, State state) {
    SCOPED_TRACE(row.name + (state.extended ? " (80-bit)" : " (double)") + " top " + std::to_string(state.top) +
                 " control " + std::to_string(state.control));
    interpbench::Scoped<std::uint32_t> precision{&X87_PRECISION_TYPE, state.extended ? 1u : 0u};
    if (row.operand == AREA) prepareArea(&state);
    load(state);
    Snapshot before = snapshot();
    runCompleted(row.bytes);
    Snapshot interpreted = snapshot();
    restore(before);
    std::fesetround(roundingModes[(state.control >> 10) & 3]);
    std::uint64_t tag = callRoutine(row, state, before.tag);
    Snapshot substituted = snapshot();
    std::uint64_t threadTag = std::uint64_t(x87substitute::word(bench.context, REG_COMPTAG1)) << 32 |
                              x87substitute::word(bench.context, REG_COMPTAG2);
    std::fesetround(FE_TONEAREST);
    compare(row, state, interpreted, substituted, tag, threadTag);
  }

  // Whether the interpreter raises a stack fault running the row on the state (a push onto
  // a valid register, a pop of an empty one): the builders decide those at translation
  // time, no routine sees them.
  bool overflowsOrUnderflows(const Row& row, State state) {
    interpbench::Scoped<std::uint32_t> precision{&X87_PRECISION_TYPE, state.extended ? 1u : 0u};
    state.stackFault = false;
    if (row.operand == AREA) prepareArea(&state);
    load(state);
    runCompleted(row.bytes);
    std::fesetround(FE_TONEAREST);
    return (interpreter()->runningTag & Tag::X87_STACK_FAULT) != 0;
  }

  // FNSAVE's and FRSTOR's area: an environment whose TOP and tag word are the state's, so
  // that the interpreter's environment load leaves TOP and the valid bits as they were.
  void prepareArea(State* state) {
    std::uint32_t status = state->top << 11;
    std::uint32_t tags = 0;
    for (std::uint32_t p = 0; p < 8; ++p) tags |= ((state->valid >> p & 1) ? 0u : 3u) << (2 * p);
    const std::uint32_t fields[] = {state->control, status, tags, 0, 0, 0, 0};
    for (std::uint32_t k = 0; k < 7; ++k)
      for (std::uint32_t b = 0; b < 4; ++b) state->window[4 * k + b] = std::uint8_t(fields[k] >> (8 * b));
  }

  void compare(const Row& row, const State& state, const Snapshot& interpreted, const Snapshot& substituted,
               std::uint64_t translationTag, std::uint64_t threadTag) {
    auto word = [](const Snapshot& s, RegisterID id) { return readRegisterWord(s.registers.data(), id); };
    for (std::uint32_t p = 0; p < 8; ++p) {
      RegisterID first = state.extended ? x87::extendedSlot(p) : x87::doubleSlot(p);
      std::uint32_t words = state.extended ? 4 : 2;
      for (std::uint32_t w = 0; w < words; ++w)
        EXPECT_EQ(word(substituted, RegisterID(first + w)), word(interpreted, RegisterID(first + w)))
            << "physical register " << p << " word " << w;
    }
    if (row.compared & CODES) {
      for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPZE, REG_FPDE})
        EXPECT_EQ(word(substituted, id), word(interpreted, id)) << "register " << id;
    }
    if (row.compared & EFLAGS) {
      for (RegisterID id : {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF})
        EXPECT_EQ(word(substituted, id), word(interpreted, id)) << "flag " << id;
    }
    if (row.compared & AX_WORD) {
      EXPECT_EQ(word(substituted, REG_EAX), word(interpreted, REG_EAX));
    }
    if (row.compared & CONTROL) {
      EXPECT_EQ(word(substituted, REG_FPCW), word(interpreted, REG_FPCW));
    }
    if (row.compared & (WINDOW | ENVIRONMENT)) {
      for (std::uint32_t i = 0; i < WINDOW_BYTES; ++i) {
        if (unmatchedEnvironmentByte(row, i)) continue;
        EXPECT_EQ(substituted.window[i], interpreted.window[i]) << "window byte " << i;
      }
    }
    if (row.compared & TOP_AND_VALID) {
      std::uint64_t mask = Tag::TOP_MASK | Tag::IN_USE_MASK;
      EXPECT_EQ(threadTag & mask, interpreted.tag & mask);
    } else {
      (void)translationTag;
    }
  }

  std::uint32_t random() { return std::uint32_t(generator()); }

  std::mt19937 generator{0x87};
  const int roundingModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
};

}  // namespace x87harness
