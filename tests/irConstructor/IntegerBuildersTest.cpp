// The integer builders (ADD to CMP, INC DEC NEG, AND to NOT, MUL IMUL DIV IDIV) against the
// interpreter, flags compared: the probe tables' cases and seeded states in both code sizes;
// and what their IR must look like: LOCK arithmetic as one locked node, a compare and its
// jump as one compare, XOR of a register with itself, and the divisions with their switches
// and their divide error.
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86MultiplyDivideBuilders.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace singleinstruction;
using oracle::SeededForm;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

// The EFLAGS bits x86 defines after each family (OF SF ZF AF PF CF = 0x8D5).
constexpr std::uint32_t ALL_FLAGS = 0x8D5;
// 0x8D5 without bit 4, the AF bit: 0x8D5 - 0x10 = 0x8C5.
constexpr std::uint32_t LOGIC_FLAGS = 0x8C5;     // AF undefined
constexpr std::uint32_t MULTIPLY_FLAGS = 0x801;  // OF and CF
// DIV and IDIV leave all six flags undefined, so their rows compare registers and memory and no
// flag.
constexpr std::uint32_t NO_FLAGS = 0;

// A switch set for the lifetime of the object.
template <typename T>
using Scoped = interpbench::Scoped<T>;

// Adds two helpers to the oracle harness. Running, decoding and node lookup (run, decode, nodesOf,
// bench, context) come from the base classes.
class IntegerBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {
 protected:
  // Whether x reads one of the six flag words.
  static bool readsFlagWords(const Expression* x) {
    // An empty operand slot counts as reading nothing, so the recursion below can pass operands on
    // unchecked.
    if (x == nullptr) return false;
    Expression* node = const_cast<Expression*>(x);
    // The range test relies on the six flag words having consecutive register ids from REG_OF to
    // REG_CF.
    if (node->hasFlag(NodeFlag::REGISTER_READ) && node->getRegID() >= REG_OF && node->getRegID() <= REG_CF)
      return true;
    // A flag read can sit at any depth, for example under a shift inside a compare, so the whole
    // operand tree is searched.
    for (std::uint32_t i = 0; i < x->operandCount; ++i)
      if (readsFlagWords(x->operands[i])) return true;
    return false;
  }
  // Writes just the listed registers; the others keep their values, so a test has to name every
  // register its result depends on.
  void setRegisters(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& registers) {
    for (const auto& reg : registers) bench.setWord(reg.first, reg.second);
  }
};

// ---- Against the interpreter ----

TEST_F(IntegerBuilders, AgreeWithTheInterpreterOnTheAdditiveTable) { agreesOnTable("additive"); }
// INC and DEC leave CF alone, which sets them apart from ADD and SUB by 1.
TEST_F(IntegerBuilders, AgreeWithTheInterpreterOnTheIncdecTable) { agreesOnTable("incdec"); }
TEST_F(IntegerBuilders, AgreeWithTheInterpreterOnTheLogicTable) { agreesOnTable("logic"); }
TEST_F(IntegerBuilders, AgreeWithTheInterpreterOnTheMuldivTable) { agreesOnTable("muldiv"); }
TEST_F(IntegerBuilders, AgreeWithTheInterpreterOnTheFlagmiscTable) { agreesOnTable("flagmisc"); }

// The same bytes mean different operand sizes in the two code sizes: 01 D8 adds 32-bit registers
// in 32-bit code, while 01 C8 under CODE16 is add ax,cx. The prefix 66 switches to the other size,
// so 66 19 D1 under CODE16 is the 32-bit sbb ecx,edx.
TEST_F(IntegerBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  // Each row holds a name, the bytes, the flags to compare and a list of registers. NOT is
  // compared on all six flags because it must leave every one as it was, and INC and DEC because
  // CF must survive them. The two div ecx rows differ in the list: the one named "edx random"
  // leaves it empty, the other names EDX, since a random high half seldom lies below the divisor
  // and the quotient then does not fit.
  agreesOnMaskedForms({
      {{"add eax,ebx", {0x01, 0xD8}}, ALL_FLAGS, {}},
      {{"adc [ebx],cl", {0x10, 0x0B}}, ALL_FLAGS, {}},
      {{"sbb dx,[ebx+2]", {0x66, 0x1B, 0x53, 0x02}}, ALL_FLAGS, {}},
      {{"sub al,0x7f", {0x2C, 0x7F}}, ALL_FLAGS, {}},
      {{"cmp ecx,-1", {0x83, 0xF9, 0xFF}}, ALL_FLAGS, {}},
      {{"adc ax,0x8001", {0x66, 0x15, 0x01, 0x80}}, ALL_FLAGS, {}},
      {{"sub word [ebx],0x1234", {0x66, 0x81, 0x2B, 0x34, 0x12}}, ALL_FLAGS, {}},
      {{"cmp [ebx],ah", {0x38, 0x23}}, ALL_FLAGS, {}},
      {{"lock add [ebx],eax", {0xF0, 0x01, 0x03}}, ALL_FLAGS, {}},
      {{"lock sbb byte [ebx],0x80", {0xF0, 0x80, 0x1B, 0x80}}, ALL_FLAGS, {}},
      {{"16-bit code: add ax,cx", {0x01, 0xC8}, {}, Tag::CODE16}, ALL_FLAGS, {}},
      {{"16-bit code: 66 sbb ecx,edx", {0x66, 0x19, 0xD1}, {}, Tag::CODE16}, ALL_FLAGS, {}},
      {{"inc eax", {0x40}}, ALL_FLAGS, {}},
      {{"dec byte [ebx]", {0xFE, 0x0B}}, ALL_FLAGS, {}},
      {{"neg word [ebx]", {0x66, 0xF7, 0x1B}}, ALL_FLAGS, {}},
      {{"neg ah", {0xF6, 0xDC}}, ALL_FLAGS, {}},
      {{"lock inc dword [ebx]", {0xF0, 0xFF, 0x03}}, ALL_FLAGS, {}},
      {{"lock neg byte [ebx]", {0xF0, 0xF6, 0x1B}}, ALL_FLAGS, {}},
      {{"16-bit code: inc cx", {0x41}, {}, Tag::CODE16}, ALL_FLAGS, {}},
      {{"16-bit code: 66 dec edx", {0x66, 0x4A}, {}, Tag::CODE16}, ALL_FLAGS, {}},
      {{"and eax,ecx", {0x21, 0xC8}}, LOGIC_FLAGS, {}},
      {{"or bh,[ebx]", {0x0A, 0x3B}}, LOGIC_FLAGS, {}},
      {{"xor eax,eax", {0x31, 0xC0}}, LOGIC_FLAGS, {}},
      {{"xor ax,ax", {0x66, 0x31, 0xC0}}, LOGIC_FLAGS, {}},
      {{"test [ebx],edx", {0x85, 0x13}}, LOGIC_FLAGS, {}},
      {{"not byte [ebx]", {0xF6, 0x13}}, ALL_FLAGS, {}},
      {{"or dx,0xfff0", {0x66, 0x83, 0xCA, 0xF0}}, LOGIC_FLAGS, {}},
      {{"test al,0x81", {0xA8, 0x81}}, LOGIC_FLAGS, {}},
      {{"and ah,cl", {0x20, 0xCC}}, LOGIC_FLAGS, {}},
      {{"lock xor [ebx],esi", {0xF0, 0x31, 0x33}}, LOGIC_FLAGS, {}},
      {{"lock not word [ebx]", {0xF0, 0x66, 0xF7, 0x13}}, ALL_FLAGS, {}},
      {{"16-bit code: xor si,di", {0x31, 0xFE}, {}, Tag::CODE16}, LOGIC_FLAGS, {}},
      {{"16-bit code: 66 or eax,0x80000000", {0x66, 0x0D, 0x00, 0x00, 0x00, 0x80}, {}, Tag::CODE16}, LOGIC_FLAGS, {}},
      {{"mul ecx", {0xF7, 0xE1}}, MULTIPLY_FLAGS, {}},
      {{"imul byte [ebx]", {0xF6, 0x2B}}, MULTIPLY_FLAGS, {}},
      {{"mul word [ebx]", {0x66, 0xF7, 0x23}}, MULTIPLY_FLAGS, {}},
      {{"imul edx", {0xF7, 0xEA}}, MULTIPLY_FLAGS, {}},
      {{"imul dx,[ebx],-1", {0x66, 0x6B, 0x13, 0xFF}}, MULTIPLY_FLAGS, {}},
      {{"imul eax,ecx", {0x0F, 0xAF, 0xC1}}, MULTIPLY_FLAGS, {}},
      {{"imul si,di", {0x66, 0x0F, 0xAF, 0xF7}}, MULTIPLY_FLAGS, {}},
      {{"imul esi,edi,0x12345", {0x69, 0xF7, 0x45, 0x23, 0x01, 0x00}}, MULTIPLY_FLAGS, {}},
      {{"imul cx,bx,0x8001", {0x66, 0x69, 0xCB, 0x01, 0x80}}, MULTIPLY_FLAGS, {}},
      {{"div cl", {0xF6, 0xF1}}, NO_FLAGS, {}},
      {{"idiv byte [ebx]", {0xF6, 0x3B}}, NO_FLAGS, {}},
      {{"div cx", {0x66, 0xF7, 0xF1}}, NO_FLAGS, {REG_EDX}},
      {{"idiv cx", {0x66, 0xF7, 0xF9}}, NO_FLAGS, {REG_EDX}},
      {{"div ecx", {0xF7, 0xF1}}, NO_FLAGS, {REG_EDX}},
      {{"idiv dword [ebx]", {0xF7, 0x3B}}, NO_FLAGS, {}},
      {{"div ecx, edx random", {0xF7, 0xF1}}, NO_FLAGS, {}},
      {{"16-bit code: mul cx", {0xF7, 0xE1}, {}, Tag::CODE16}, MULTIPLY_FLAGS, {}},
      {{"16-bit code: 66 imul ecx", {0x66, 0xF7, 0xE9}, {}, Tag::CODE16}, MULTIPLY_FLAGS, {}},
      {{"16-bit code: div bl", {0xF6, 0xF3}, {}, Tag::CODE16}, NO_FLAGS, {}},
      {{"16-bit code: 66 idiv ecx", {0x66, 0xF7, 0xF9}, {}, Tag::CODE16}, NO_FLAGS, {REG_EDX}},
  }, 63, 12);
}

TEST_F(IntegerBuilders, BlocksOfSeveralInstructionsAgreeWithTheInterpreter) {
  // The last number is the count of instructions in the bytes. In the first row STC sets CF and
  // INC must hand it on: with EAX 1 and EBX 1, ADC gives 3, and 2 if INC lost the carry. In the
  // second, SBB EDX,EDX shows CF alone: after comparing 1 with 2 it leaves 0xFFFFFFFF, whatever
  // the NOT in between did.
  const SeededForm forms[] = {
      // The carry through INC to ADC, a NOT between a compare and its reader, a full
      // writer after pending entries, a division whose dividend the block knows.
      {"stc; inc ecx; adc eax,ebx", {0xF9, 0x41, 0x11, 0xD8}, {}, 0, ALL_FLAGS, 3},
      {"cmp eax,ebx; not ecx; sbb edx,edx", {0x39, 0xD8, 0xF7, 0xD1, 0x19, 0xD2}, {}, 0, ALL_FLAGS, 3},
      {"dec eax; dec ebx; and ecx,edx", {0x48, 0x4B, 0x21, 0xD1}, {}, 0, LOGIC_FLAGS, 3},
      {"xor edx,edx; div ecx", {0x31, 0xD2, 0xF7, 0xF1}, {}, 0, NO_FLAGS, 2},
      {"16-bit code: neg ax; sbb cx,cx", {0xF7, 0xD8, 0x19, 0xC9}, {}, Tag::CODE16, ALL_FLAGS, 2},
  };
  for (const SeededForm& form : forms) agreesOnRandomStates(form, 630, 16, {REG_EBX});
}

// ---- LOCK arithmetic ----

TEST_F(IntegerBuilders, LockedArithmeticIsOneLockedNodeWhoseEntryHoldsTheOldValue) {
  // The checks of REG_LAZY0 and REG_LAZY1 below need the flags still recorded as operands when the
  // block ends.
  delegate().flagManagement->flagOptimisationOff = 0;  // the exit keeps the entry
  const struct {
    const char* what;
    Bytes code;
    // Unsigned arithmetic wraps as the 32-bit memory operand does: the add gives 0x80000001 +
    // 0x7FFFFFFF = 0, the adc 1, the sbb 0x80000001 - 0x7FFFFFFF - 1 = 1.
    std::uint32_t memoryAfter;  // memory holds 0x80000001, EAX 0x7FFFFFFF, CF 1
    // For ADC memory grows by 0x80000000, source and carry together, yet B must stay 0x7FFFFFFF:
    // the flags have to be worked out from the operand and the carry separately.
    std::uint32_t source;       // the entry's B: the source without CF
  } cases[] = {
      {"lock add [ebx],eax", {0xF0, 0x01, 0x03}, 0x80000001u + 0x7FFFFFFF, 0x7FFFFFFF},
      {"lock adc [ebx],eax", {0xF0, 0x11, 0x03}, 0x80000001u + 0x7FFFFFFF + 1, 0x7FFFFFFF},
      {"lock sbb [ebx],eax", {0xF0, 0x19, 0x03}, 0x80000001u - 0x7FFFFFFF - 1, 0x7FFFFFFF},
      {"lock sub dword [ebx],0x7f", {0xF0, 0x83, 0x2B, 0x7F}, 0x80000001u - 0x7F, 0x7F},
      {"lock xor [ebx],eax", {0xF0, 0x31, 0x03}, 0x80000001u ^ 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Registers and memory are set again for each case, because the case before has changed the
    // word at DATA.
    setRegisters({{REG_EBX, DATA}, {REG_EAX, 0x7FFFFFFF}, {REG_CF, 1}});
    put(DATA, 0x80000001, 4);
    const BlockOutcome out = run(c.code);
    std::size_t locked = 0;
    // ADC has to appear as a locked add and SBB as a locked subtract. Counting over all three
    // types together also rules out a second locked node of another of these types.
    for (auto* type : {&AtomicAddExpr::TYPE, &AtomicSubExpr::TYPE, &AtomicXorExpr::TYPE}) {
      ir()->forEachNode([&](AbstractOperation* node) { locked += node->expressionType == *type; });
    }
    EXPECT_EQ(locked, 1u);
    // A separate load of the old value could see another thread's write and disagree with the
    // value the locked operation replaced.
    EXPECT_FALSE(accessesMemory()) << "no load or store beside the locked node";
    EXPECT_EQ(get(DATA, 4), c.memoryAfter);
    // The old value has to come from the locked node itself, since no load is allowed beside it.
    EXPECT_EQ(out.registers[REG_LAZY0], 0x80000001u) << "A is the old memory value";
    EXPECT_EQ(out.registers[REG_LAZY1], c.source) << "B is the source without CF";
  }
}

TEST_F(IntegerBuilders, LockWithARegisterOperandIsIllegal) {
  // x86 allows LOCK only with a memory destination. These are add eax,eax; inc eax; inc esp; neg
  // eax; and eax,ecx; or cl,1; not cl; inc bl, covering the short one-byte forms as well as ModRM
  // bytes that name a register.
  const Bytes forms[] = {{0xF0, 0x01, 0xC0}, {0xF0, 0x40}, {0xF0, 0x44}, {0xF0, 0xF7, 0xD8},
                         {0xF0, 0x21, 0xC8}, {0xF0, 0x80, 0xC9, 0x01}, {0xF0, 0xF6, 0xD1}, {0xF0, 0xFE, 0xC3}};
  for (const Bytes& code : forms) {
    // With 5 in EAX, an add, inc or neg that was carried out would leave 10, 6 or 0xFFFFFFFB. The
    // forms on other registers do not touch EAX and are caught by the substitute check.
    bench.setWord(REG_EAX, 5);
    const BlockOutcome out = run(code);
    // The trace shows the opcode byte, code[1], because code[0] is the LOCK prefix in every form.
    EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst) << int(code[1]);
    EXPECT_EQ(out.registers[REG_EAX], 5u);
    EXPECT_TRUE(nodesOf<AtomicAddExpr>().empty());
  }
}

// ---- Compares, jumps and XOR ----

TEST_F(IntegerBuilders, ACompareOrSubtractionAndItsJumpAreOneCompareOfTheOperands) {
  // The jumps read different flags: JB reads CF, JE reads ZF, JG reads ZF, SF and OF, JBE reads CF
  // and ZF. Each must still turn into a compare of the operands.
  const Bytes forms[] = {
      {0x39, 0xD8, 0x72, 0x10},        // cmp eax,ebx; jb
      {0x29, 0xD8, 0x74, 0x10},        // sub eax,ebx; je
      {0x83, 0xF8, 0x05, 0x7F, 0x10},  // cmp eax,5; jg
      {0x3B, 0xC3, 0x76, 0x10},        // cmp eax,ebx; jbe
  };
  for (const Bytes& code : forms) {
    SCOPED_TRACE(int(code[0]));
    // decode takes an address, so the bytes are first put into the subject's memory at CODE.
    std::memcpy(Bench::host(CODE), code.data(), code.size());
    // Two instructions are the compare or subtraction and its jump; the bytes behind them do not
    // belong to the form.
    context.maximumInstructions = 2;
    decode(CODE);
    // Fatal on failure, because the condition is read from context.target on the next line.
    ASSERT_EQ(context.exitMode, X86IRConstructorContext::EXIT_CONDITIONAL);
    Expression* condition = context.target;
    EXPECT_FALSE(readsFlagWords(condition));
    // Both a one-operand and a two-operand node pass. The bounds are fatal because the loop below
    // indexes the operands by this count.
    ASSERT_GE(condition->operandCount, 1u);
    ASSERT_LE(condition->operandCount, 2u);
    for (std::uint32_t i = 0; i < condition->operandCount; ++i) {
      Expression* side = condition->operands[i];
      // Each side has to be a constant or a plain read of EAX or EBX. For sub eax,ebx with je,
      // testing the difference against zero would fail here, as the subtraction node is neither.
      const bool operand = folding::isConstant(side) ||
                           (side->hasFlag(NodeFlag::REGISTER_READ) &&
                            (side->getRegID() == REG_EAX || side->getRegID() == REG_EBX));
      EXPECT_TRUE(operand) << i;
    }
  }
}

TEST_F(IntegerBuilders, XorOfARegisterWithItselfStoresZeroThroughItsView) {
  // A nonzero start value makes sure that the zero found afterwards was written by the block.
  bench.setWord(REG_EAX, 0x12345678);
  BlockOutcome out = run({0x31, 0xC0});
  EXPECT_EQ(out.registers[REG_EAX], 0u);
  // The zero may still be held as the register's pending value or already be a register write
  // node, so both places are looked at and either is accepted.
  Expression* written = ir()->getPendingValue(REG_EAX);
  bool constantZero = false;
  ir()->forEachNode([&](AbstractOperation* node) {
    // forEachNode hands out operations of all kinds; the cast picks out the expressions, and
    // anything else gives null and is skipped.
    auto* x = dynamic_cast<Expression*>(node);
    if (x != nullptr && x->hasFlag(NodeFlag::REGISTER_WRITE) && x->getRegID() == REG_EAX)
      constantZero |= folding::isConstant(x->operands[0]) && folding::immediate(x->operands[0]) == 0;
  });
  EXPECT_TRUE(constantZero || (written != nullptr && folding::isConstant(written)));
  EXPECT_TRUE(nodesOf<Xor32Expr>().empty()) << "the xor folds away";

  // The 16-bit form must clear AX alone: 0x12345678 becomes 0x12340000, so the upper half has to
  // be kept from the old value.
  bench.setWord(REG_EAX, 0x12345678);
  out = run({0x66, 0x31, 0xC0});
  EXPECT_EQ(out.registers[REG_EAX], 0x12340000u);
}

// ---- Divisions ----

TEST_F(IntegerBuilders, InTheirOwnBlockDivisionsEndTheBlockBeforeThemAndStandAlone) {
  // Scoped puts the old value of the switch back when the test ends, so later tests see the
  // default.
  const Scoped<bool> ownBlock(&FE_INT_DIVS_IN_OWN_BLOCK, true);
  // XOR EDX,EDX; NOP; DIV ECX: the block ends in front of the DIV.
  setRegisters({{REG_EAX, 100}, {REG_ECX, 7}, {REG_EDX, 9}});
  // XOR takes two bytes and NOP one, so the DIV starts at CODE + 3. EDX going from 9 to 0 shows
  // that the XOR ran, and EAX staying 100 that the DIV did not.
  BlockOutcome out = run({0x31, 0xD2, 0x90, 0xF7, 0xF1}, 0, 3);
  EXPECT_EQ(out.nextAddress, CODE + 3);
  EXPECT_EQ(out.registers[REG_EAX], 100u);
  EXPECT_EQ(out.registers[REG_EDX], 0u);
  EXPECT_TRUE(nodesOf<DivUnsigned32Expr>().empty());
  // An unknown EDX as the first instruction: the divide node, and the block ends after it.
  setRegisters({{REG_EAX, 100}, {REG_ECX, 7}, {REG_EDX, 0}});
  // The limit of two instructions would let the NOP in, so stopping at CODE + 2 is the division's
  // doing. EDX holds 0 at run time but the block cannot know it, which is why the full divide node
  // is expected. 100 = 14 * 7 + 2.
  out = run({0xF7, 0xF1, 0x90}, 0, 2);
  EXPECT_EQ(nodesOf<X86DivideExpr>().size(), 1u);
  EXPECT_EQ(out.nextAddress, CODE + 2);
  EXPECT_EQ(out.registers[REG_EAX], 14u);
  EXPECT_EQ(out.registers[REG_EDX], 2u);
}

// DIV ECX (IDIV ECX) as the block's first instruction after the block came to know that
// EDX is 0 (that EDX is EAX's sign, as CDQ leaves it).
template <bool SIGNED>
std::uint32_t divisionWithKnownHighHalf(X86VoskIRDelegate* delegate, X86VoskIRDelegate::Record* record) {
  typedef GenericExpressionInterfaceIRMkI MkI;
  X86DataManagement* data = delegate->dataManagement;
  // Shifting EAX right by 31 copies its sign into every bit: 0xFFFFFF9C gives 0xFFFFFFFF, as CDQ
  // would put into EDX.
  Expression* high = SIGNED ? MkI::shiftRight32(delegate->ir(), 0, data->loadRegister(REG_EAX, 0), 31)
                            : MkI::constant32(delegate->ir(), 0);
  // The store has to come before the call to divide, which then finds EDX as a known value instead
  // of an unknown register.
  data->storeRegister(REG_EDX, high);
  X86VoskIRDelegate::OH_RM32 handler(record, delegate->operandContext, delegate->currentTag);
  integerbuilders::divide(delegate, &handler, SIGNED, 32);
  return record->length();
}

template <bool SIGNED, std::size_t... I>
constexpr X86IRDispatchBlock everyByte(std::index_sequence<I...>) {
  // All 256 entries hold the same handler. The index pack supplies only the number of entries; the
  // comma expression throws each index away and yields the handler.
  constexpr std::uint32_t (*handler)(X86VoskIRDelegate*, X86VoskIRDelegate::Record*) =
      &divisionWithKnownHighHalf<SIGNED>;
  return X86IRDispatchBlock{{(static_cast<void>(I), handler)...}};
}
// Whatever the first opcode byte is, it leads to the division, so these tables suit blocks made of
// that one instruction.
const X86IRDispatchBlock knownZeroHigh = everyByte<false>(std::make_index_sequence<256>());
const X86IRDispatchBlock signExtended = everyByte<true>(std::make_index_sequence<256>());

TEST_F(IntegerBuilders, ASignExtendedDividendIsDividedInThirtyTwoBits) {
  dispatch32 = &signExtended;
  // 0xFFFFFF9C is -100. EDX is not set here because the handler stores the sign into it itself.
  setRegisters({{REG_EAX, 0xFFFFFF9C}, {REG_ECX, 7}});
  const BlockOutcome out = run({0xF7, 0xF9});
  // With EDX known to be the sign of EAX, the dividend fits 32 bits and the 64-by-32 divide node
  // is not needed.
  EXPECT_TRUE(nodesOf<X86DivideExpr>().empty());
  EXPECT_FALSE(nodesOf<DivSigned32Expr>().empty());
  // C++ and IDIV both round toward zero: -100 / 7 is -14 with remainder -2.
  EXPECT_EQ(out.registers[REG_EAX], static_cast<std::uint32_t>(-100 / 7));
  EXPECT_EQ(out.registers[REG_EDX], static_cast<std::uint32_t>(-100 % 7));
  // -2^31 by -1 does not fit: the division faults.
  setRegisters({{REG_EAX, 0x80000000}, {REG_ECX, 0xFFFFFFFF}});
  const BlockOutcome overflow = run({0xF7, 0xF9});
  // The quotient would be 2^31, one more than a signed 32-bit register holds. The block leaves for
  // the division's own address, and EAX keeps its value.
  EXPECT_EQ(overflow.nextAddress, CODE);
  EXPECT_EQ(overflow.nextTag & Tag::PREDICATE_MASK, Tag::PREDICATE_FALSE);
  EXPECT_EQ(overflow.registers[REG_EAX], 0x80000000u);
}

TEST_F(IntegerBuilders, AFirstDivisionOfAKnownZeroHighHalfInItsOwnBlockIsItsSubstitute) {
  const Scoped<bool> ownBlock(&FE_INT_DIVS_IN_OWN_BLOCK, true);
  dispatch32 = &knownZeroHigh;
  setRegisters({{REG_ECX, 7}});
  const BlockOutcome out = run({0xF7, 0xF1, 0x90}, 0, 2);
  EXPECT_EQ(generation->pendingSubstitute, &subst_Div32NoHigh);
  // The substitute is handed the divisor in REG_TEMP1, so the 7 from ECX has to be there when it
  // is reached.
  EXPECT_EQ(out.registers[REG_TEMP1], 7u);
  EXPECT_EQ(out.registers[REG_EIP], CODE) << "the substitute sees the instruction's start";
}

TEST_F(IntegerBuilders, DivisionsInSubstitutesStoreTheDivisorAndCallTheSubstitute) {
  const Scoped<bool> substitutes(&FE_INT_DIVS_IN_SUBSTITUTES, true);
  const struct {
    Bytes code;
    X86DataManagement::SubstituteRoutine routine;
  } cases[] = {
      {{0xF7, 0xF9}, &subst_Idiv32}, {{0xF6, 0xF1}, &subst_Div8}, {{0x66, 0xF7, 0xF9}, &subst_Idiv16},
  };
  for (const auto& c : cases) {
    // CL, CX and ECX all end in the byte 07, so one check of the low byte serves the three operand
    // sizes. ZF and CF start at 1 so that the zeros expected at the end are visible writes.
    setRegisters({{REG_EAX, 100}, {REG_ECX, 0x8007}, {REG_EDX, 3}, {REG_ZF, 1}, {REG_CF, 1}});
    const BlockOutcome out = run(c.code);
    EXPECT_EQ(generation->pendingSubstitute, c.routine);
    EXPECT_EQ(out.registers[REG_TEMP1] & 0xFF, 7u);
    // The block itself must leave EAX and EDX as the dividend; it writes no quotient or remainder.
    EXPECT_EQ(out.registers[REG_EAX], 100u);
    EXPECT_EQ(out.registers[REG_EDX], 3u);
    EXPECT_TRUE(nodesOf<X86DivideExpr>().empty() && nodesOf<DivUnsigned32Expr>().empty() &&
                nodesOf<DivSigned32Expr>().empty());
    for (std::uint32_t flag = REG_OF; flag <= REG_CF; ++flag) EXPECT_EQ(out.registers[flag], 0u) << flag;
  }
}

TEST_F(IntegerBuilders, ThePreciseOptionKeepsADivisionThatMayTrapWithTheMemoryAccesses) {
  const Scoped<std::uint8_t> precise(&generationOptions.preciseDivision, 1);
  // Looks through the IR's load and store list for an unsigned 32-bit division; list entries may
  // be null and are passed over.
  const auto divisionInLoadStores = [this] {
    bool found = false;
    for (std::int32_t i = 0; i < ir()->loadStores.count; ++i) {
      AbstractOperation* node = ir()->loadStores.items[i];
      found |= node != nullptr && node->expressionType == DivUnsigned32Expr::TYPE;
    }
    return found;
  };
  setRegisters({{REG_EAX, 100}, {REG_EBX, DATA}});
  // The divisor is the constant 3, so it cannot be zero, and the division may stay out of the
  // list.
  run({0xB3, 0x03, 0xF6, 0xF3}, 0, 2);  // mov bl,3; div bl
  EXPECT_FALSE(nodesOf<DivUnsigned32Expr>().empty());
  EXPECT_FALSE(divisionInLoadStores());
  // Here the divisor comes from memory and could be zero, so the division has to keep its place
  // among the memory accesses.
  run({0x8A, 0x1B, 0xF6, 0xF3}, 0, 2);  // mov bl,[ebx]; div bl
  EXPECT_TRUE(divisionInLoadStores());
}

// ---- The divide error ----

TEST_F(IntegerBuilders, ADivisionThatFaultsLeavesForItsOwnStartUnderPredicateOneWithNothingWritten) {
  // The third case divides 7 * 2^32 + 5 by 7, a quotient of 2^32, one too many for EAX. In the
  // fourth ECX is 0x100, so CL is zero although ECX is not. In the fifth 0x1234 / 0x12 = 258 does
  // not fit AL. In the last, DX:AX is -32768 and the quotient 32768 exceeds 32767.
  const struct {
    const char* what;
    Bytes code;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;
  } cases[] = {
      {"div ecx by 0", {0xF7, 0xF1}, {{REG_EAX, 5}, {REG_EDX, 1}, {REG_ECX, 0}}},
      {"idiv ecx: -2^31 by -1", {0xF7, 0xF9}, {{REG_EAX, 0x80000000}, {REG_EDX, 0xFFFFFFFF}, {REG_ECX, 0xFFFFFFFF}}},
      {"div ecx with edx >= ecx", {0xF7, 0xF1}, {{REG_EAX, 5}, {REG_EDX, 7}, {REG_ECX, 7}}},
      {"div cl by 0", {0xF6, 0xF1}, {{REG_EAX, 0x1234}, {REG_ECX, 0x100}}},
      {"div cl too large", {0xF6, 0xF1}, {{REG_EAX, 0x1234}, {REG_ECX, 0x12}}},
      {"idiv cx: -32768 by -1", {0x66, 0xF7, 0xF9}, {{REG_EAX, 0x8000}, {REG_EDX, 0xFFFF}, {REG_ECX, 0xFFFF}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setRegisters(c.registers);
    // Mixed ones and zeros show a flag that was wrongly set as well as one that was wrongly
    // cleared.
    setRegisters({{REG_OF, 1}, {REG_SF, 0}, {REG_ZF, 1}, {REG_AF, 0}, {REG_PF, 1}, {REG_CF, 1}});
    // Taken after both calls, so the flags are part of what must come back unchanged.
    const std::vector<std::uint32_t> before = registerValues();
    const BlockOutcome out = run(c.code);
    // Leaving for its own start under the predicate has the instruction translated again, this
    // time in the form that plants the substitute.
    EXPECT_EQ(out.nextAddress, CODE);
    EXPECT_EQ(out.nextTag & Tag::PREDICATE_MASK, Tag::PREDICATE_FALSE);
    EXPECT_EQ(out.registers[REG_EAX], before[REG_EAX]);
    EXPECT_EQ(out.registers[REG_ECX], before[REG_ECX]);
    EXPECT_EQ(out.registers[REG_EDX], before[REG_EDX]);
    for (std::uint32_t flag = REG_OF; flag <= REG_CF; ++flag) EXPECT_EQ(out.registers[flag], before[flag]) << flag;
  }
  // The same division without the fault continues at the next instruction.
  setRegisters({{REG_EAX, 100}, {REG_EDX, 0}, {REG_ECX, 7}});
  const BlockOutcome out = run({0xF7, 0xF1});
  EXPECT_EQ(out.nextAddress, CODE + 2);
  EXPECT_EQ(out.nextTag & Tag::PREDICATE_MASK, 0u);
  EXPECT_EQ(out.registers[REG_EAX], 14u);
}

TEST_F(IntegerBuilders, UnderPredicateOneTheDivisionPlantsItsSubstituteWithTheDivisor) {
  const struct {
    Bytes code;
    X86DataManagement::SubstituteRoutine routine;
  } cases[] = {
      {{0xF7, 0xF1}, &subst_Div32}, {{0xF7, 0xF9}, &subst_Idiv32}, {{0xF6, 0xF1}, &subst_Div8},
      {{0x66, 0xF7, 0xF9}, &subst_Idiv16},
  };
  for (const auto& c : cases) {
    // A zero divisor must reach the substitute as it is: under this predicate the block does not
    // test it.
    setRegisters({{REG_ECX, 0}, {REG_EAX, 5}});
    const BlockOutcome out = run(c.code, Tag::PREDICATE_FALSE);
    EXPECT_EQ(generation->pendingSubstitute, c.routine);
    EXPECT_EQ(out.registers[REG_TEMP1], 0u);
    EXPECT_EQ(out.registers[REG_EIP], CODE);
    // The tag is kept as two words, the upper half in REG_COMPTAG1 and the lower in REG_COMPTAG2.
    const std::uint64_t tag = std::uint64_t{out.registers[REG_COMPTAG1]} << 32 | out.registers[REG_COMPTAG2];
    // If the predicate stayed in the tag, the code that follows would be looked up under it as
    // well.
    EXPECT_EQ(tag & Tag::PREDICATE_MASK, 0u) << "the field is cleared";
  }
}

TEST_F(IntegerBuilders, ADivisionItCanProveSafeBuildsNoCondition) {
  // XOR EDX,EDX; MOV ECX,10; DIV ECX.
  setRegisters({{REG_EAX, 123}});
  // The divisor is the constant 10 and the high half is 0, so the quotient fits for any EAX and no
  // fault exit is needed. 123 = 12 * 10 + 3.
  const BlockOutcome out = run({0x31, 0xD2, 0xB9, 0x0A, 0x00, 0x00, 0x00, 0xF7, 0xF1}, 0, 3);
  EXPECT_NE(context.exitMode, X86IRConstructorContext::EXIT_CONDITIONAL);
  EXPECT_TRUE(nodesOf<X86DivideExpr>().empty());
  EXPECT_EQ(out.registers[REG_EAX], 12u);
  EXPECT_EQ(out.registers[REG_EDX], 3u);
}

}  // namespace
