// The data-movement builders against the interpreter (the mov and movement tables' cases
// and seeded states in both code sizes), the forms that are illegal instructions, and the
// x87 register file handed to MMX and back.
#include <cstring>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irBuilders/common/FoldingShapes.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace {

using namespace singleinstruction;
// Compares the IR of data-movement instructions with the interpreter, then inspects two things
// that a plain comparison does not show. For illegal encodings it looks at the substitute left
// pending in the generation context. For the change between x87 and MMX it calls the delegate
// directly on a block begun under a chosen compatibility tag, and reads back the tag and the
// register values pending in the IR. startBlock has to run before each such call, as it supplies
// the block, the generation context and the instruction record.
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

class MovementBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {};

TEST_F(MovementBuilders, AgreeWithTheInterpreterOnTheMovTable) { agreesOnTable("mov"); }

TEST_F(MovementBuilders, AgreeWithTheInterpreterOnTheMovementTable) { agreesOnTable("movement"); }

TEST_F(MovementBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  // Each form is a name and its bytes, with a code-size tag where it is not the default. In 16-bit
  // code the 66 prefix selects 32-bit operands, so 8B C1 is mov ax,cx there, and 66 8B D3 is mov
  // edx,ebx.
  const oracle::SeededForm forms[] = {
      {"mov [ebx+esi*4],edx", {0x89, 0x14, 0xB3}},
      {"mov dx,[ebx+esi*4]", {0x66, 0x8B, 0x14, 0xB3}},
      {"mov ebp,ecx", {0x8B, 0xE9}},
      {"movzx eax,byte [ebx]", {0x0F, 0xB6, 0x03}},
      {"movzx cx,bh", {0x66, 0x0F, 0xB6, 0xCF}},
      {"movzx edx,word [ebx+1]", {0x0F, 0xB7, 0x53, 0x01}},
      {"66 movzx si,di", {0x66, 0x0F, 0xB7, 0xF7}},
      {"movsx eax,ah", {0x0F, 0xBE, 0xC4}},
      {"movsx di,byte [ebx]", {0x66, 0x0F, 0xBE, 0x3B}},
      {"movsx ecx,word [ebx]", {0x0F, 0xBF, 0x0B}},
      {"66 movsx ax,bx", {0x66, 0x0F, 0xBF, 0xC3}},
      {"lea eax,[ebx+ecx*8+0x7f]", {0x8D, 0x44, 0xCB, 0x7F}},
      {"66 lea dx,[esi+edi]", {0x66, 0x8D, 0x14, 0x3E}},
      {"fs lea ebp,[ebx]", {0x64, 0x8D, 0x2B}},
      {"xlat", {0xD7}},
      {"mov [ebx],ds", {0x8C, 0x1B}},
      {"mov eax,ss", {0x8C, 0xD0}},
      {"66 mov si,es", {0x66, 0x8C, 0xC6}},
      {"nop dword [ebx+esi*8+0x100]", {0x0F, 0x1F, 0x84, 0xF3, 0x00, 0x01, 0x00, 0x00}},
      {"16-bit code: mov ax,cx", {0x8B, 0xC1}, {}, Tag::CODE16},
      {"16-bit code: mov edx,ebx", {0x66, 0x8B, 0xD3}, {}, Tag::CODE16},
      {"16-bit code: movzx eax,cl", {0x66, 0x0F, 0xB6, 0xC1}, {}, Tag::CODE16},
      {"16-bit code: movsx dx,si", {0x0F, 0xBF, 0xD6}, {}, Tag::CODE16},
      {"16-bit code: lea si,[bx+di+4]", {0x8D, 0x71, 0x04}, {}, Tag::CODE16},
      {"16-bit code: 67 mov [ebx],eax", {0x67, 0x66, 0x89, 0x03}, {}, Tag::CODE16},
  };
  // XLAT reads [EBX + AL]: EBX points into the window with AL's low bits.
  for (const oracle::SeededForm& form : forms) agreesOnRandomStates(form, 63, 6, {REG_EBX}, {REG_ESI, REG_EAX});
}

TEST_F(MovementBuilders, IllegalFormsPlantTheIllegalInstruction) {
  // The second byte is the ModRM, whose bits 3 to 5 name the segment register: 0xF0 gives 6 and
  // 0x38 gives 7, while x86 numbers its segment registers 0 to 5. 0xC8 gives 1, CS, which MOV may
  // read but not load. LEA needs an address, and 0xC1 names a register.
  const struct {
    const char* what;
    Bytes code;
  } cases[] = {
      {"LEA with a register operand", {0x8D, 0xC1}},
      {"MOV to CS", {0x8E, 0xC8}},
      {"8C with reg 6", {0x8C, 0xF0}},
      {"8C with reg 7", {0x8C, 0x38}},
      {"8E with reg 6", {0x8E, 0xF0}},
      {"8E with reg 7", {0x8E, 0x38}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(Bench::host(CODE), c.code.data(), c.code.size());
    // One instruction is the limit, so whatever bytes follow the case in memory are not decoded.
    context.maximumInstructions = 1;
    decode(CODE);
    EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst);
    // The substitute finds the address of the offending instruction in REG_TEMP1.
    EXPECT_EQ(evaluate().registers[REG_TEMP1], CODE);
  }
}

// The switches run on a fresh block under `tag` with the delegate at an instruction at CODE.
class MMXStateSwitches : public MovementBuilders {
 protected:
  // Leaves the delegate in the middle of an instruction without any builder having touched the new
  // block. A NOP is decoded first to set up the job and the block, then the generation context is
  // replaced so that nothing from the NOP remains.
  void startBlock(std::uint64_t tag) {
    Bench::host(CODE)[0] = 0x90;
    context.maximumInstructions = 1;
    decode(CODE, tag);
    generation = std::make_unique<GenerationContext>();
    // The assignment above destroyed the previous context, so both the job and the constructor
    // context must be pointed at the new one before beginBlock and initialise use them.
    job.generationContext = generation.get();
    context.generationContext = generation.get();
    delegate().beginBlock(&job);
    context.initialise(CODE, block, bench.context);
    record.beginInstruction(CODE, X86_ADDRESS_SIZE_32);
    // The cursor stands three bytes past the start, which lets a test tell the instruction's
    // address from the place reached in decoding.
    record.cursor = CODE + 3;
    // The delegate keeps a pointer, so the record is a member of the fixture and outlives this
    // call.
    delegate().instruction = &record;
  }
  std::uint64_t currentTag() { return data().currentTag; }
  // Gives the value the block has pending for a register, or null when the block has not written
  // it.
  Expression* written(std::uint32_t id) { return ir()->getPendingValue(id); }

  X86VoskIRDelegate::Record record;
};

TEST_F(MMXStateSwitches, EnteringMakesEverySlotValidWithTopZero) {
  // Every field that entering must change starts with something else: a stack fault, top 5, slots
  // 0 and 5 in use, exact-integer marks on slots 0 and 7.
  startBlock(Tag::X87_STACK_FAULT | (5ull << Tag::TOP_SHIFT) | (0x21ull << Tag::IN_USE_SHIFT) |
             (0x81ull << Tag::EXACT_INTEGER_SHIFT));
  delegate().enterMMXState(nullptr);
  EXPECT_EQ(currentTag() & (Tag::X87_STACK_FAULT | Tag::TOP_MASK), 0u);
  EXPECT_EQ(currentTag() & Tag::IN_USE_MASK, Tag::IN_USE_MASK);
  EXPECT_EQ(currentTag() & (0xFFull << Tag::EXACT_INTEGER_SHIFT), 0u);
  EXPECT_NE(currentTag() & Tag::MMX, 0u);
  // The tag is knowledge held while translating; the registers must be given the same state in the
  // IR. An x87 tag of zero means valid, in line with all slots being in use.
  for (std::uint32_t id : {REG_FPTAG, REG_FP_STACK_TOP, REG_FPC0, REG_FPC3}) {
    ASSERT_NE(written(id), nullptr) << id;
    EXPECT_TRUE(folding::isConstant(written(id)) && folding::immediate(written(id)) == 0) << id;
  }
}

// Slots an MMX register wrote (shadow bits 1 and 6) become x87 values: in 80-bit mode the
// MMX value with exponent word 0xFFFF, in double mode the indefinite; the others stay.
TEST_F(MMXStateSwitches, LeavingTurnsTheSlotsMMXWroteIntoX87Values) {
  interpbench::Scoped<std::uint32_t> precision(&X87_PRECISION_TYPE, 1);
  // 0x42 sets bits 1 and 6. While the MMX bit is set, the exact-integer field marks the slots that
  // MMX instructions wrote.
  const std::uint64_t mmx = Tag::MMX | Tag::IN_USE_MASK | (0x42ull << Tag::EXACT_INTEGER_SHIFT);
  for (bool extended : {true, false}) {
    SCOPED_TRACE(extended);
    startBlock(mmx | (extended ? Tag::F80 : 0));
    // False means the block can go on, as no change of x87 mode is needed with this precision
    // setting.
    EXPECT_FALSE(delegate().leaveMMXState(&record));
    EXPECT_EQ(currentTag() & (Tag::MMX | (0xFFull << Tag::EXACT_INTEGER_SHIFT)), 0u);
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
      // A slot spans four register ids in the 80-bit file and two in the double file, so slot 6 is
      // REG_FP0_80BIT + 24 or REG_FP0 + 12.
      const std::uint32_t id = extended ? REG_FP0_80BIT + 4 * slot : REG_FP0 + 2 * slot;
      Expression* value = written(id);
      if (slot != 1 && slot != 6) {
        // A slot without a mark still holds its x87 value, and a pending write would overwrite it.
        EXPECT_EQ(value, nullptr) << slot;
        continue;
      }
      ASSERT_NE(value, nullptr) << slot;
      if (extended) {
        ASSERT_EQ(value->expressionType, ExtendedFromPartsExpr::TYPE);
        EXPECT_EQ(folding::immediate(value->operands[1]), 0xFFFFu);
      } else {
        // In double mode the result is a constant, independent of what the MMX register held.
        EXPECT_EQ(value->expressionType, ExtendedConstExpr::TYPE);
      }
    }
  }
}

// In double mode with 64-bit-plus precision the block ends in front of the instruction,
// which runs again in 80-bit mode once the substitute has converted the slots.
TEST_F(MMXStateSwitches, LeavingInDoubleModeWithSixtyFourBitPlusSwitchesTo80BitMode) {
  interpbench::Scoped<std::uint32_t> precision(&X87_PRECISION_TYPE, 2);
  startBlock(Tag::MMX | Tag::IN_USE_MASK | (0x42ull << Tag::EXACT_INTEGER_SHIFT));
  // True tells the caller to stop building this instruction, since the block ends before it.
  EXPECT_TRUE(delegate().leaveMMXState(&record));
  EXPECT_EQ(generation->pendingSubstitute, &subst_switchX87To80Bit);
  EXPECT_EQ(context.exitMode, X86IRConstructorContext::EXIT_AT_RECORDED);
  // The continuation is the start of the instruction and not the cursor at CODE + 3, so that the
  // whole instruction is decoded again.
  EXPECT_EQ(context.continuationAddress, CODE);
  EXPECT_EQ(record.segmentUse, 1);
  // The tag already carries the 80-bit mode, so the block that continues is not sent through the
  // same switch.
  EXPECT_NE(currentTag() & Tag::F80, 0u);
}

}  // namespace
