// The generated IR decoder instance: its two compiled blocks, and the instance over a
// recording delegate plugged into the template (the real operand classes, decode record and
// reader): bytes -> builder called (or irIllegal), class, presets, invalid flag and length;
// size choice, immediates, LOCK, invalid encodings, lengths, presets, forms and prefixes.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/operands/ModRMIRDecoders.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "x86Decoder/X86SlotMap.h"

namespace {

typedef X86IROperandHandler::Record Record;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t SUBJECT = 0x23400000;  // one page of code and data; the next is unmapped
constexpr std::size_t PAGE = 4096;
constexpr std::uint32_t CODE = SUBJECT, PAGE_END = SUBJECT + PAGE;
constexpr std::uint32_t DS_BASE = SUBJECT + 0x100, ES_BASE = SUBJECT + 0x200, INDEX = 0x10;
// Tag bits 44 and 47: the ES and DS bases may be non-zero.
constexpr std::uint64_t BASES_TAG = (1ull << 44) | (1ull << 47);

std::uint8_t* host(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

// The fields a handler presets, read from whichever class has them (-1: the class has none).
#define PRESET_FIELD(member)                                            \
  template <typename Handler>                                           \
  auto member##Of(Handler* h, int)->decltype(std::int64_t(h->member)) { \
    return std::int64_t(h->member);                                     \
  }                                                                     \
  template <typename Handler>                                           \
  std::int64_t member##Of(Handler*, long) {                             \
    return -1;                                                          \
  }
PRESET_FIELD(regNumber)
PRESET_FIELD(destNumber)
PRESET_FIELD(segment)
PRESET_FIELD(wholeRegister)
#undef PRESET_FIELD

// Bytes a builder of a class that reads nothing itself takes through the decode record:
// branch targets, immediates, far pointers.
const std::map<std::string, std::uint32_t> BUILDER_READ_BYTES = {{"OH_Rel8", 1},     {"OH_Rel16", 2},   {"OH_Rel32", 4},
                                                                 {"OH_Imm8", 1},     {"OH_Imm16", 2},   {"OH_Imm32", 4},
                                                                 {"OH_FarImm16", 4}, {"OH_FarImm32", 6}};

// The double shifts by an immediate take their count byte after the operand.
const std::set<std::string> COUNT_BYTE_BUILDERS = {"irShld_EwGwIb", "irShld_EdGdIb", "irShrd_EwGwIb", "irShrd_EdGdIb"};

bool predecodedForm(const std::string& builder) { return builder == "irLdmxcsr" || builder == "irStmxcsr"; }

// The MMX and SSE builders that take an immediate byte after the ModRM operand.
bool simdImmediateBuilder(const std::string& builder) {
  static const std::set<std::string> shuffles = {"irPshufw", "irPshufd", "irPshuflw", "irPshufhw", "irPsrldq",
                                                 "irPslldq"};
  return shuffles.count(builder) != 0 ||
         (builder.size() > 2 && builder.compare(builder.size() - 2, 2, "Ib") == 0 && builder.find('_') != std::string::npos &&
          builder.find("Mov") == std::string::npos);
}

typedef std::map<std::string, std::int64_t> Fields;

// One call the decoder made: builder (or irIllegal), class, presets, the prefix byte then,
// and the operand's value as the builder first reads it.
struct Call {
  std::string builder;
  std::string operandClass;
  Fields fields;
  std::uint8_t prefixes;
  Expression* value;
};

// The delegate the recording instance calls: each builder records itself and reads its
// operands as a builder first does (the class decodes, or the builder takes its bytes).
struct RecordingDelegate {
#define X86_IR_OPERAND_CLASS(name, family, destination, source, argument) typedef X86VoskIRDelegate::name name;
#include "irConstructor/Sx86-autogen/X86IROperandClasses.h"
#undef X86_IR_OPERAND_CLASS

  X86OperandContext* operandContext;
  std::uint64_t* currentTag;
  std::vector<Call> calls;
  std::uint32_t predecoded = 0;
  std::uint32_t predecodedSeen = 0;

  void irIllegal(Record* record) { calls.push_back({"irIllegal", "", {}, record->prefixes, nullptr}); }
  void decodeBeforeBuilder(X86IROperandHandler* handler, int rm, int reg) {
    ++predecoded;
    handler->form = static_cast<std::uint32_t>(decodeModRMOperand(
        handler->instruction, &handler->operands[rm], operandContext, reg < 0 ? nullptr : &handler->operands[reg]));
  }

  template <typename Handler>
  void called(const char* builder, const char* operandClass, Handler* handler) {
    Fields fields;
    const std::pair<const char*, std::int64_t> members[] = {{"regNumber", regNumberOf(handler, 0)},
                                                            {"destNumber", destNumberOf(handler, 0)},
                                                            {"segment", segmentOf(handler, 0)},
                                                            {"wholeRegister", wholeRegisterOf(handler, 0)}};
    for (const auto& member : members)
      if (member.second >= 0) fields[member.first] = member.second;
    const std::string name = builder;
    // A pre-decoded form as it arrives: its form and the source descriptor.
    if (predecodedForm(name)) {
      fields["form"] = handler->form;
      fields["sourceKind"] = handler->operands[1].kind;
      fields["sourceRegister"] = handler->operands[1].reg;
    }
    // An MMX or SSE form decoded before the builder: its form, both descriptors' registers
    // and the class's sizes; the builder then takes its immediate byte.
    if (predecoded != predecodedSeen && !predecodedForm(name)) {
      fields["form"] = handler->form;
      fields["firstRegister"] = handler->operands[0].reg;
      fields["secondRegister"] = handler->operands[1].reg;
      fields["destinationSize"] = handler->getDestinationSize();
      fields["sourceSize"] = handler->getSourceSize();
      if (simdImmediateBuilder(name)) handler->instruction->fetch8();
    }
    fields["predecoded"] = predecoded != predecodedSeen;
    predecodedSeen = predecoded;
    Expression* value = nullptr;
    // IN and OUT read no operand: their handlers take the port byte.
    if (name.compare(0, 4, "irIn") != 0 && name.compare(0, 5, "irOut") != 0) {
      handler->decode();
      auto bytes = BUILDER_READ_BYTES.find(operandClass);
      std::uint32_t count = bytes == BUILDER_READ_BYTES.end() ? 0 : bytes->second + (name == "irEnter" ? 1 : 0);
      if (COUNT_BYTE_BUILDERS.count(name) != 0) ++count;
      for (std::uint32_t i = 0; i < count; ++i) handler->instruction->fetch8();
      // An x87 memory operand's value is its address.
      const std::uint32_t kind = handler->getKind();
      const bool x87Memory = name.compare(0, 3, "irF") == 0 && (kind == X86IROperandHandler::X87_FLOAT_MEMORY ||
                                                                 kind == X86IROperandHandler::X87_INTEGER_MEMORY);
      value = x87Memory ? handler->getAddress() : handler->getValue();
    }
    calls.push_back({name, operandClass, fields, handler->instruction->prefixes, value});
  }

#define X86_IR_BUILDER(builder, operandClass) \
  void builder(operandClass* handler) { called(#builder, #operandClass, handler); }
#include "irConstructor/Sx86-autogen/X86IRBuilders.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#undef X86_IR_BUILDER
};

typedef X86VoskIRDecoder<RecordingDelegate, 16, Record> Recording16;
typedef X86VoskIRDecoder<RecordingDelegate, 32, Record> Recording32;

class X86IRDecoder : public ::testing::Test {
 protected:
  X86IRDecoder() {
    void* got =
        mmap(host(SUBJECT), PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != host(SUBJECT)) std::abort();
    registers[REG_DS_BASE] = DS_BASE;
    registers[REG_ES_BASE] = ES_BASE;
    registers[REG_EDI] = INDEX;
    registers[REG_EBX] = INDEX;
    for (std::uint32_t i = 0; i < 4; ++i) {
      host(DS_BASE + INDEX)[i] = static_cast<std::uint8_t>(0xD0 + i);
      host(ES_BASE + INDEX)[i] = static_cast<std::uint8_t>(0xE0 + i);
    }
  }
  ~X86IRDecoder() override { munmap(host(SUBJECT), PAGE); }

  // Decodes the bytes at `at` through the recording instance of the code size, as the block
  // loop does; the bytes past the mapped page are left out.
  std::uint32_t run(unsigned codeSize, const std::vector<std::uint8_t>& bytes, std::uint32_t at = CODE) {
    test.ir()->reset();
    test.ir()->releaseNodeChunks();
    block.compatibilityTag = X86CompatibilityTag(BASES_TAG);
    data.startBlock(&block);
    std::memcpy(host(at), bytes.data(), std::min<std::size_t>(bytes.size(), PAGE_END - at));
    record.beginInstruction(at, codeSize == 16 ? X86_ADDRESS_SIZE_16 : X86_ADDRESS_SIZE_32);
    reader.beginInstruction(&record);
    const std::uint32_t first = record.fetch8();
    return codeSize == 16 ? Recording16::block.entries[first](&delegate, &record)
                          : Recording32::block.entries[first](&delegate, &record);
  }

  // The value of an expression the handler built, on the register image and memory.
  std::uint32_t evaluate(Expression* value) {
    MkI::writeRegister(test.ir(), RegisterID(REG_TEMP5), value);
    IREvaluator evaluator;
    BlockOutcome outcome = evaluator.evaluateBlock(test.ir(), registers);
    EXPECT_FALSE(outcome.faulted);
    return outcome.registers[REG_TEMP5];
  }

  IRTestContext test;
  GenerationContext* cell = &test.context;
  X86DataManagement data{nullptr, &cell};
  BasicBlockCommon block{0, CODE};
  X86OperandContext context{&data, &test.context, nullptr, nullptr, CODE, 0};
  Record record;
  X86InstructionReader reader{&record, nullptr};
  RecordingDelegate delegate{&context, &data.currentTag, {}, 0};
  std::vector<std::uint32_t> registers = std::vector<std::uint32_t>(IR::REGISTER_COUNT, 0);
};

// Both compiled blocks: every entry is a function, and the block loop's one-byte maps are
// the blocks' first 256 entries.
TEST_F(X86IRDecoder, theCompiledBlocksHaveNoNullEntry) {
  for (std::uint32_t slot = 0; slot < x86DispatchTableSize; ++slot) {
    EXPECT_NE(X86IRInstance16::block.entries[slot], nullptr) << slot;
    EXPECT_NE(X86IRInstance32::block.entries[slot], nullptr) << slot;
  }
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(x86IRDecoderBlock16.oneByte[byte], X86IRInstance16::block.entries[byte]) << byte;
    EXPECT_EQ(x86IRDecoderBlock32.oneByte[byte], X86IRInstance32::block.entries[byte]) << byte;
  }
  EXPECT_NE(X86IRInstance16::block.entries[0x01], X86IRInstance32::block.entries[0x01]);
}

constexpr std::int64_t ANY = -1;
const char* const ILLEGAL = "irIllegal";

struct DecodeCase {
  const char* what;
  unsigned codeSize;
  std::vector<std::uint8_t> bytes;
  const char* builder;       // or irIllegal
  const char* operandClass;  // "" for irIllegal
  Fields fields;             // presets to check
  bool invalid;
  std::uint32_t length;
  std::int64_t value = ANY;     // the operand's value as the builder reads it
  std::int64_t prefixes = ANY;  // the prefix byte the builder sees
};

const std::uint8_t LOCK = x86prefix::LOCK;

const std::vector<DecodeCase> DECODE_CASES = {
    // Size choice.
    {"01 /r, 16-bit code", 16, {0x01, 0xC8}, "irAdd_EwGw", "OH_RM16_Reg16", {}, false, 2},
    {"66 01 /r, 16-bit code", 16, {0x66, 0x01, 0xC8}, "irAdd_EdGd", "OH_RM32_Reg32", {}, false, 3},
    {"01 /r, 32-bit code", 32, {0x01, 0xC8}, "irAdd_EdGd", "OH_RM32_Reg32", {}, false, 2},
    {"66 01 /r, 32-bit code", 32, {0x66, 0x01, 0xC8}, "irAdd_EwGw", "OH_RM16_Reg16", {}, false, 3},
    {"05 iw", 16, {0x05, 0x34, 0x12}, "irAdd_AXIw", "OH_OpReg16_Imm16", {{"regNumber", 0}}, false, 3, 0x1234},
    {"0D iw", 16, {0x0D, 0x34, 0x12}, "irOr_AXIw", "OH_OpReg16_Imm16", {}, false, 3},
    {"66 0D id", 16, {0x66, 0x0D, 1, 2, 3, 4}, "irOr_EAXId", "OH_OpReg32_Imm32", {}, false, 6, 0x04030201},
    {"0D id, 32-bit code", 32, {0x0D, 1, 2, 3, 4}, "irOr_EAXId", "OH_OpReg32_Imm32", {}, false, 5},
    {"66 0D iw, 32-bit code", 32, {0x66, 0x0D, 1, 2}, "irOr_AXIw", "OH_OpReg16_Imm16", {}, false, 4},
    // Immediates.
    {"83 C0 FF", 16, {0x83, 0xC0, 0xFF}, "irAdd_EwIb", "OH_RM16_Imm8", {}, false, 3, 0x0000FFFF},
    {"66 83 C0 FF", 16, {0x66, 0x83, 0xC0, 0xFF}, "irAdd_EdIb", "OH_RM32_Imm8", {}, false, 4, 0xFFFFFFFF},
    {"80 C0 FF", 32, {0x80, 0xC0, 0xFF}, "irAdd_EbIb", "OH_RM8_Imm8", {}, false, 3, 0xFF},
    {"82 C0 FF", 32, {0x82, 0xC0, 0xFF}, "irAdd_EbIb", "OH_RM8_Imm8", {}, false, 3, 0xFF},
    // LOCK refused by the rows that cannot be locked, before any operand byte.
    {"F0 39 C8", 32, {0xF0, 0x39, 0xC8}, ILLEGAL, "", {}, true, 2},
    {"F0 83 38 05", 32, {0xF0, 0x83, 0x38, 0x05}, ILLEGAL, "", {}, true, 3},
    {"F0 81 /7", 32, {0xF0, 0x81, 0x38, 1, 2, 3, 4}, ILLEGAL, "", {}, true, 3},
    {"F0 90", 32, {0xF0, 0x90}, ILLEGAL, "", {}, true, 2},
    {"F0 66 89 /r", 32, {0xF0, 0x66, 0x89, 0xC8}, ILLEGAL, "", {}, true, 3},
    // and reaching the lockable ones with the bit set.
    {"F0 01 18", 32, {0xF0, 0x01, 0x18}, "irAdd_EdGd", "OH_RM32_Reg32", {}, false, 3, ANY, LOCK},
    {"F0 FF 00", 32, {0xF0, 0xFF, 0x00}, "irInc_Ed", "OH_RM32", {}, false, 3, ANY, LOCK},
    {"F0 01 C0", 32, {0xF0, 0x01, 0xC0}, "irAdd_EdGd", "OH_RM32_Reg32", {}, false, 3, ANY, LOCK},
    {"F0 40", 32, {0xF0, 0x40}, "irInc_r32", "OH_OpReg32", {{"regNumber", 0}}, false, 2, ANY, LOCK},
    {"F0 44", 32, {0xF0, 0x44}, "irInc_ESP", "OH_ESP", {}, false, 2, ANY, LOCK},
    {"F0 86 /r", 32, {0xF0, 0x86, 0xC8}, "irXchg_EbGb", "OH_RM8_Reg8", {}, false, 3, ANY, LOCK},
    {"F0 87 /r", 32, {0xF0, 0x87, 0xC8}, "irXchg_EdGd", "OH_RM32_Reg32", {}, false, 3, ANY, LOCK},
    // Invalid encodings and far transfers through a register.
    {"C0 F0 01", 32, {0xC0, 0xF0, 0x01}, ILLEGAL, "", {}, true, 2},
    {"F6 C8 01", 32, {0xF6, 0xC8, 0x01}, ILLEGAL, "", {}, true, 2},
    {"FE D0", 32, {0xFE, 0xD0}, ILLEGAL, "", {}, true, 2},
    {"FF F8", 32, {0xFF, 0xF8}, ILLEGAL, "", {}, true, 2},
    {"FE /3", 32, {0xFE, 0x18}, ILLEGAL, "", {}, true, 2},
    {"FF D8, 16-bit code", 16, {0xFF, 0xD8}, "irCallf_Mp_o16", "OH_MemFar16", {}, false, 2},
    {"FF D8, 32-bit code", 32, {0xFF, 0xD8}, "irCallf_Mp_o32", "OH_MemFar32", {}, false, 2},
    // Lengths.
    {"B8 iw", 16, {0xB8, 1, 2}, "irMov", "OH_OpReg16_Imm16", {{"regNumber", 0}}, false, 3, 0x0201},
    {"66 B8 id", 16, {0x66, 0xB8, 1, 2, 3, 4}, "irMov", "OH_OpReg32_Imm32", {}, false, 6},
    {"B8 id, 32-bit code", 32, {0xB8, 1, 2, 3, 4}, "irMov", "OH_OpReg32_Imm32", {}, false, 5},
    {"66 B8 iw, 32-bit code", 32, {0x66, 0xB8, 1, 2}, "irMov", "OH_OpReg16_Imm16", {}, false, 4},
    {"A1", 16, {0xA1, 0x10, 0x00}, "irMov", "OH_AX_Moffs16", {}, false, 3},
    {"67 A1", 16, {0x67, 0xA1, 0x10, 0, 0, 0}, "irMov", "OH_AX_Moffs16", {}, false, 6},
    {"66 67 A1", 16, {0x66, 0x67, 0xA1, 0x10, 0, 0, 0}, "irMov", "OH_EAX_Moffs32", {}, false, 7},
    {"E4 ib", 16, {0xE4, 0x60}, "irIn_ALIb", "OH_OpReg8_Imm8", {}, false, 2},
    {"66 E4 ib", 16, {0x66, 0xE4, 0x60}, "irIn_ALIb", "OH_OpReg8_Imm8", {}, false, 3},
    {"E5 ib", 16, {0xE5, 0x60}, "irIn_AXIb", "OH_AX_Imm8", {}, false, 2},
    {"66 E5 ib", 16, {0x66, 0xE5, 0x60}, "irIn_EAXIb", "OH_EAX_Imm8", {}, false, 3},
    {"E6 ib", 16, {0xE6, 0x60}, "irOut_IbAL", "OH_Imm8_AL", {}, false, 2},
    {"66 E6 ib", 16, {0x66, 0xE6, 0x60}, "irOut_IbAL", "OH_Imm8_AL", {}, false, 3},
    {"E7 ib", 16, {0xE7, 0x60}, "irOut_IbAX", "OH_Imm8_AX", {}, false, 2},
    {"66 E7 ib", 16, {0x66, 0xE7, 0x60}, "irOut_IbEAX", "OH_Imm8_EAX", {}, false, 3},
    {"E8 rel16", 16, {0xE8, 1, 2}, "irCall_Jw", "OH_Rel16", {}, false, 3},
    {"66 E8 rel32", 16, {0x66, 0xE8, 1, 2, 3, 4}, "irCall_Jd", "OH_Rel32", {}, false, 6},
    {"E9 rel16", 16, {0xE9, 1, 2}, "irJmp_Jw", "OH_Rel16", {}, false, 3},
    {"66 E9 rel32", 16, {0x66, 0xE9, 1, 2, 3, 4}, "irJmp_Jd", "OH_Rel32", {}, false, 6},
    {"C7 C8 iw", 16, {0xC7, 0xC8, 1, 2}, "irMov", "OH_RM16_Imm16", {}, false, 4, 0x0201},
    // Presets.
    {"43", 16, {0x43}, "irInc_r16", "OH_OpReg16", {{"regNumber", 3}}, false, 1},
    {"4B", 32, {0x4B}, "irDec_r32", "OH_OpReg32", {{"regNumber", 3}}, false, 1},
    {"B4 ib", 32, {0xB4, 7}, "irMov", "OH_OpReg8_Imm8", {{"regNumber", 4}}, false, 2, 7},
    {"93", 32, {0x93}, "irXchg_r32EAX", "OH_OpReg32_OpReg32", {{"destNumber", 3}, {"regNumber", 0}}, false, 1},
    {"C9", 16, {0xC9}, "irLeave_o16", "OH_OpReg16_OpReg16", {{"destNumber", 4}, {"regNumber", 5}}, false, 1},
    {"66 C9", 16, {0x66, 0xC9}, "irLeave_o32", "OH_NoOH", {}, false, 2},
    {"9F", 32, {0x9F}, "irLahf", "OH_OpReg8", {{"regNumber", 4}}, false, 1},
    {"8C /r", 32, {0x8C, 0xD8}, "irMov_EvSw", "OH_RM16_Seg", {{"wholeRegister", 1}}, false, 2},
    {"AC", 32, {0xAC}, "irLods_ALXb", "OH_AL_SrcStr8", {{"segment", X86_DS}}, false, 1},
    // Forms the builder refuses reach it: LEA of a register, MOV to CS, segment register 6 or 7.
    {"8D C0", 32, {0x8D, 0xC0}, "irLea_GdM", "OH_Reg32_RM32", {}, false, 2},
    {"8E C8", 32, {0x8E, 0xC8}, "irMov_SwEw", "OH_Seg_RM16", {}, false, 2},
    {"8E F0", 32, {0x8E, 0xF0}, "irMov_SwEw", "OH_Seg_RM16", {}, false, 2},
    {"8C F8", 16, {0x8C, 0xF8}, "irMov_EvSw", "OH_RM16_Seg", {{"wholeRegister", 1}}, false, 2},
    // Forms that do not look at ModRM.reg.
    {"8F /3", 32, {0x8F, 0xD8}, "irPop_Ed", "OH_RM32", {}, false, 2},
    {"8F /7", 16, {0x8F, 0xF8}, "irPop_Ew", "OH_RM16", {}, false, 2},
    {"C6 /5", 32, {0xC6, 0xE8, 9}, "irMov", "OH_RM8_Imm8", {}, false, 3, 9},
    // Prefixes.
    {"66 66 05 id", 16, {0x66, 0x66, 0x05, 1, 2, 3, 4}, "irAdd_EAXId", "OH_OpReg32_Imm32", {}, false, 7},
    {"F2 F3 0F 58",
     32,
     {0xF2, 0xF3, 0x0F, 0x58, 0xC1},
     "irAddsd",
     "OH_XMM128_XMMRM64",
     {},
     false,
     5,
     ANY,
     x86prefix::REP},
    {"0F 04", 32, {0x0F, 0x04}, ILLEGAL, "", {}, true, 2},
    {"66 0F 04", 32, {0x66, 0x0F, 0x04}, ILLEGAL, "", {}, true, 3},
};

const std::uint8_t OPERAND_SIZE = x86prefix::OPERAND_SIZE;

// The two-byte rows whose handlers depart from the common shape, and the size choice there.
const std::vector<DecodeCase> TWO_BYTE_CASES = {
    {"66 0F AF", 16, {0x66, 0x0F, 0xAF, 0xC8}, "irImul_GdEd", "OH_Reg32_RM32", {}, false, 4},
    {"F0 0F A3", 32, {0xF0, 0x0F, 0xA3, 0x08}, ILLEGAL, "", {}, true, 3},
    {"F0 0F AB, memory", 32, {0xF0, 0x0F, 0xAB, 0x08}, "irBts_EdGd", "OH_RM32_Reg32", {}, false, 4, ANY, LOCK},
    {"0F C7 /1", 32, {0x0F, 0xC7, 0x08}, "irCmpxchg8b_Mq_o32", "OH_Mem32", {}, false, 3},
    {"0F C7 /0", 32, {0x0F, 0xC7, 0x00}, "irCmpxchg8b_Mq_o32", "OH_Mem32", {}, false, 3},
    {"0F C7 /3, 16-bit code", 16, {0x0F, 0xC7, 0x1F}, "irCmpxchg8b_Mq_o16", "OH_Mem16", {}, false, 3},
    {"0F 85 rel16", 16, {0x0F, 0x85, 1, 2}, "irJne_Jw", "OH_Rel16", {}, false, 4},
    {"66 0F 85 rel32", 16, {0x66, 0x0F, 0x85, 1, 2, 3, 4}, "irJne_Jd", "OH_Rel32", {}, false, 7},
    {"0F A4 disp32 ib", 32, {0x0F, 0xA4, 0x05, 0x10, 0, 0, 0, 3}, "irShld_EdGdIb", "OH_RM32_Reg32", {}, false, 8},
    {"0F 20 /1", 32, {0x0F, 0x20, 0xC8}, ILLEGAL, "", {}, true, 3},
    {"0F 20 /5", 32, {0x0F, 0x20, 0xE8}, ILLEGAL, "", {}, true, 3},
    {"0F 20 /6", 32, {0x0F, 0x20, 0xF0}, ILLEGAL, "", {}, true, 3},
    {"0F 20 /7", 32, {0x0F, 0x20, 0xF8}, ILLEGAL, "", {}, true, 3},
    {"0F 20 /0", 32, {0x0F, 0x20, 0xC0}, "irMov_RdCRn", "OH_Reg32_ControlReg", {}, false, 3},
    {"0F 20 /2", 32, {0x0F, 0x20, 0xD0}, "irMov_RdCRn", "OH_Reg32_ControlReg", {}, false, 3},
    {"0F 20 /3, mod 0", 32, {0x0F, 0x20, 0x18}, "irMov_RdCRn", "OH_Reg32_ControlReg", {}, false, 3},
    {"0F 20 /4, mod 1", 32, {0x0F, 0x20, 0x60}, "irMov_RdCRn", "OH_Reg32_ControlReg", {}, false, 3},
    {"0F 22 /0", 32, {0x0F, 0x22, 0xC0}, "irMov_CRnRd", "OH_ControlReg_Reg32", {}, false, 3},
    {"66 0F 9F", 32, {0x66, 0x0F, 0x9F, 0xC0}, "irSetg", "OH_RM8", {}, false, 4},
    {"F2 0F 94", 32, {0xF2, 0x0F, 0x94, 0xC0}, "irSete", "OH_RM8", {}, false, 4},
    {"F3 0F 90", 32, {0xF3, 0x0F, 0x90, 0xC0}, "irSeto", "OH_RM8", {}, false, 4},
    {"66 0F B4, 16-bit code",
     16,
     {0x66, 0x0F, 0xB4, 0x17},
     "irLfs_GdMp",
     "OH_Reg32_MemFar",
     {},
     false,
     4,
     ANY,
     OPERAND_SIZE},
    {"66 0F B4, 32-bit code",
     32,
     {0x66, 0x0F, 0xB4, 0x17},
     "irLfs_GwMp",
     "OH_Reg16_MemFar",
     {},
     false,
     4,
     ANY,
     OPERAND_SIZE},
    {"66 0F 00 /0, 16-bit code", 16, {0x66, 0x0F, 0x00, 0xC0}, "irSldt_Ed", "OH_RM32Dest", {}, false, 4},
    {"66 0F 01 /4", 32, {0x66, 0x0F, 0x01, 0xE0}, "irSmsw_Ew_o16", "OH_RM16Dest", {}, false, 4},
    {"0F CC", 32, {0x0F, 0xCC}, "irBswap_ESP", "OH_ESP", {}, false, 2},
    {"66 0F CC", 32, {0x66, 0x0F, 0xCC}, "irBswap_ESP", "OH_ESP", {}, false, 3},
    {"0F C9", 32, {0x0F, 0xC9}, "irBswap_r32", "OH_OpReg32", {{"regNumber", 1}}, false, 2},
    {"0F 23 mod 0 rm 5", 32, {0x0F, 0x23, 0x05}, "irMov_DRnRd", "OH_DebugReg_Reg32", {}, false, 3},
    {"0F 21 mod 2", 32, {0x0F, 0x21, 0xBF}, "irMov_RdDRn", "OH_Reg32_DebugReg", {}, false, 3},
    {"F0 0F 00 C8", 32, {0xF0, 0x0F, 0x00, 0xC8}, ILLEGAL, "", {}, true, 4},
    {"0F AE 10",
     32,
     {0x0F, 0xAE, 0x10},
     "irLdmxcsr",
     "OH_MemSrc32",
     {{"form", X86IROperandHandler::MEMORY_FORM}, {"sourceKind", OperandDescriptor::MEMORY}},
     false,
     3},
    {"0F AE D0 (register form of LDMXCSR)", 32, {0x0F, 0xAE, 0xD0}, ILLEGAL, "", {}, true, 3},
    {"0F AE C8 (register form of FXRSTOR)", 32, {0x0F, 0xAE, 0xC8}, ILLEGAL, "", {}, true, 3},
    {"0F AE 28 (memory form of LFENCE)", 32, {0x0F, 0xAE, 0x28}, ILLEGAL, "", {}, true, 3},
    {"0F AE 30 (memory form of MFENCE)", 32, {0x0F, 0xAE, 0x30}, ILLEGAL, "", {}, true, 3},
};

// The shared MMX and SSE integer rows: the mandatory prefix that chooses the 66 body is
// taken, F2 and F3 leave the MMX body untaken, LOCK is refused, the register forms are decoded
// before the builder (MMX registers 0 and 1, 64-bit sizes, the register form) and the
// builders of an immediate count its byte. The same bytes decode alike in 16-bit and 32-bit
// code.
struct SimdRowCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  const char* builder;
  const char* operandClass;
  std::uint32_t length;
  std::uint8_t mandatory;  // the mandatory prefix taken
  Fields fields;
};
const std::uint8_t SIZE_66 = x86prefix::OPERAND_SIZE;
const Fields MMX_PAIR = {{"predecoded", 1}, {"form", X86IROperandHandler::REGISTER_FORM}, {"firstRegister", 0},
                         {"secondRegister", 1}, {"destinationSize", 64}, {"sourceSize", 64}};
const std::vector<SimdRowCase> SIMD_ROW_CASES = {
    {"0F FC C1", {0x0F, 0xFC, 0xC1}, "irPaddb_PqQq", "OH_MMXRM64", 3, 0, MMX_PAIR},
    {"66 0F FC C1", {0x66, 0x0F, 0xFC, 0xC1}, "irPaddb_VdqWdq", "OH_XMMRM128", 4, SIZE_66, {{"destinationSize", 128}}},
    {"F2 0F FC C1", {0xF2, 0x0F, 0xFC, 0xC1}, "irPaddb_PqQq", "OH_MMXRM64", 4, 0, MMX_PAIR},
    {"F3 0F FC C1", {0xF3, 0x0F, 0xFC, 0xC1}, "irPaddb_PqQq", "OH_MMXRM64", 4, 0, MMX_PAIR},
    {"66 F2 0F FC C1", {0x66, 0xF2, 0x0F, 0xFC, 0xC1}, "irPaddb_VdqWdq", "OH_XMMRM128", 5, SIZE_66, {}},
    {"F0 0F FC C1", {0xF0, 0x0F, 0xFC, 0xC1}, ILLEGAL, "", 3, 0, {}},
    {"F0 66 0F FC C1", {0xF0, 0x66, 0x0F, 0xFC, 0xC1}, ILLEGAL, "", 4, 0, {}},
    {"0F 6C C1 is PUNPCKLQDQ without 66", {0x0F, 0x6C, 0xC1}, "irPunpcklqdq", "OH_XMMRM128", 3, 0, {}},
    {"F3 0F 7E C1", {0xF3, 0x0F, 0x7E, 0xC1}, "irMovq_VqWq", "OH_XMM128_XMMRM64", 4, x86prefix::REP, {}},
    {"66 F3 0F 7E C1", {0x66, 0xF3, 0x0F, 0x7E, 0xC1}, "irMovd_EdVd", "OH_RM32_XMM128", 5, SIZE_66, {}},
    {"F2 0F 7E C1", {0xF2, 0x0F, 0x7E, 0xC1}, "irMovd_EdPd", "OH_RM32_MMX64", 4, 0, {}},
    {"66 0F 73 DA 04", {0x66, 0x0F, 0x73, 0xDA, 0x04}, "irPsrldq", "OH_XMMReg128_Imm8", 5, SIZE_66, {}},
    {"0F 73 DA 04", {0x0F, 0x73, 0xDA, 0x04}, ILLEGAL, "", 3, 0, {}},
    {"0F 73 D2 04", {0x0F, 0x73, 0xD2, 0x04}, "irPsrlq_NqIb", "OH_MMXReg64_Imm8", 4, 0, {{"firstRegister", 2}}},
    {"66 0F 71 10 05", {0x66, 0x0F, 0x71, 0x10, 0x05}, "irPsrlw_UdqIb", "OH_XMMReg128_Imm8", 5, SIZE_66,
     {{"form", X86IROperandHandler::MEMORY_FORM}}},
    {"0F 70 C1 1B", {0x0F, 0x70, 0xC1, 0x1B}, "irPshufw", "OH_MMXRM64", 4, 0, MMX_PAIR},
    {"0F C5 C1 03", {0x0F, 0xC5, 0xC1, 0x03}, "irPextrw_GdNqIb", "OH_Reg32_MMXReg64_Imm8", 4, 0, {}},
    {"0F C4 C1 03", {0x0F, 0xC4, 0xC1, 0x03}, "irPinsrw_PqEwIb", "OH_MMX64_RM16_Imm8", 4, 0, {}},
    {"0F D7 C1", {0x0F, 0xD7, 0xC1}, "irPmovmskb_GdNq", "OH_Reg32_MMXReg64", 3, 0, {}},
    {"0F F7 C1", {0x0F, 0xF7, 0xC1}, "irMaskmovq", "OH_MMX64_MMXReg64", 3, 0, {}},
    {"0F E7 08", {0x0F, 0xE7, 0x08}, "irMovntq", "OH_Mem64_MMX64", 3, 0, {{"form", X86IROperandHandler::MEMORY_FORM}}},
    {"0F 77", {0x0F, 0x77}, "irEmms", "OH_NoOH", 2, 0, {}},
    {"66 0F 77", {0x66, 0x0F, 0x77}, "irEmms", "OH_NoOH", 3, 0, {}},
    {"F2 0F 77", {0xF2, 0x0F, 0x77}, "irEmms", "OH_NoOH", 3, 0, {}},
    {"F3 0F 77", {0xF3, 0x0F, 0x77}, "irEmms", "OH_NoOH", 3, 0, {}},
    {"F0 0F 77", {0xF0, 0x0F, 0x77}, ILLEGAL, "", 3, 0, {}},
    {"66 0F C3 08 reaches MOVNTI undecoded", {0x66, 0x0F, 0xC3, 0x08}, "irMovnti", "OH_Mem32_Reg32", 4, 0,
     {{"predecoded", 0}}},
};

TEST_F(X86IRDecoder, theSharedSimdRowsChooseTheirBodyByTheMandatoryPrefix) {
  for (const SimdRowCase& c : SIMD_ROW_CASES) {
    for (unsigned codeSize : {32u, 16u}) {
      SCOPED_TRACE(std::string(c.what) + (codeSize == 16 ? ", 16-bit code" : ", 32-bit code"));
      delegate.calls.clear();
      const std::uint32_t length = run(codeSize, c.bytes);
      ASSERT_EQ(delegate.calls.size(), 1u);
      const Call& call = delegate.calls[0];
      EXPECT_EQ(call.builder, c.builder);
      EXPECT_EQ(call.operandClass, c.operandClass);
      EXPECT_EQ(length, c.length);
      if (call.builder != ILLEGAL) EXPECT_EQ(record.mandatoryPrefixes, c.mandatory);
      for (const auto& field : c.fields) {
        ASSERT_TRUE(call.fields.count(field.first)) << field.first;
        EXPECT_EQ(call.fields.at(field.first), field.second) << field.first;
      }
    }
  }
  // 0F 70 with a 16-bit address: ModRM 86 takes a 16-bit displacement, then the immediate.
  delegate.calls.clear();
  EXPECT_EQ(run(16, {0x0F, 0x70, 0x86, 0x34, 0x12, 0x1B}), 6u);
  ASSERT_EQ(delegate.calls.size(), 1u);
  EXPECT_EQ(delegate.calls[0].builder, "irPshufw");
  EXPECT_EQ(delegate.calls[0].fields.at("form"), X86IROperandHandler::MEMORY_FORM);
}

// The DC register forms whose destination is ST(i) reach the builder of what the x87
// computes (DC E8+i writes ST(i) - ST(0): irFsubr), the aliases and FISTTP are invalid,
// FNOP is a builder; the lengths of the memory forms cover ModRM, SIB and displacement.
const std::vector<DecodeCase> X87_CASES = {
    {"DC E9", 32, {0xDC, 0xE9}, "irFsubr", "OH_X87DestRegister", {}, false, 2},
    {"DC E1", 32, {0xDC, 0xE1}, "irFsub", "OH_X87DestRegister", {}, false, 2},
    {"DC F9", 32, {0xDC, 0xF9}, "irFdivr", "OH_X87DestRegister", {}, false, 2},
    {"DC F1", 32, {0xDC, 0xF1}, "irFdiv", "OH_X87DestRegister", {}, false, 2},
    {"DD D8", 32, {0xDD, 0xD8}, "irFstp", "OH_X87DestRegister", {}, false, 2},
    {"D9 D0", 32, {0xD9, 0xD0}, "irFnop", "OH_NoOH", {}, false, 2},
    {"DC D0", 32, {0xDC, 0xD0}, ILLEGAL, "", {}, true, 2},
    {"DE D8", 32, {0xDE, 0xD8}, ILLEGAL, "", {}, true, 2},
    {"DD C9", 32, {0xDD, 0xC9}, ILLEGAL, "", {}, true, 2},
    {"DF D8", 32, {0xDF, 0xD8}, ILLEGAL, "", {}, true, 2},
    {"DB /1", 32, {0xDB, 0x08}, ILLEGAL, "", {}, true, 2},
    {"D9 05 disp32", 32, {0xD9, 0x05, 1, 2, 3, 4}, "irFld_mem", "OH_Float32Mem", {}, false, 6},
    {"DD 44 SIB disp8", 32, {0xDD, 0x44, 0x24, 0x08}, "irFld_mem", "OH_Float64Mem", {}, false, 4},
    {"DF AC SIB disp32", 32, {0xDF, 0xAC, 0x24, 1, 2, 3, 4}, "irFild", "OH_Mem64", {}, false, 7},
    {"DB 2E disp16, 16-bit code", 16, {0xDB, 0x2E, 1, 2}, "irFld_mem", "OH_Float80Mem", {}, false, 4},
    {"D9 6F disp8, 16-bit code", 16, {0xD9, 0x6F, 0x10}, "irFldcw", "OH_Mem16", {}, false, 3},
    {"DF E0", 32, {0xDF, 0xE0}, "irFstsw", "OH_OpReg16", {{"regNumber", 0}}, false, 2},
    {"DD 3F", 32, {0xDD, 0x3F}, "irFstsw", "OH_Mem16", {}, false, 2},
    {"9B", 32, {0x9B}, "irFwait", "OH_NoOH", {}, false, 1},
    // The operand's address: the override's base, and 67 choosing the other addressing.
    {"26 DD 07", 32, {0x26, 0xDD, 0x07}, "irFld_mem", "OH_Float64Mem", {}, false, 3, ES_BASE + INDEX},
    {"67 DD 07", 32, {0x67, 0xDD, 0x07}, "irFld_mem", "OH_Float64Mem", {}, false, 3, DS_BASE + INDEX},
    {"3E 67 D9 2F, 16-bit code", 16, {0x3E, 0x67, 0xD9, 0x2F}, "irFldcw", "OH_Mem16", {}, false, 4, DS_BASE + INDEX},
};

TEST_F(X86IRDecoder, bytesReachTheirBuilderWithItsClassPresetsAndLength) {
  std::vector<DecodeCase> cases = DECODE_CASES;
  cases.insert(cases.end(), TWO_BYTE_CASES.begin(), TWO_BYTE_CASES.end());
  cases.insert(cases.end(), X87_CASES.begin(), X87_CASES.end());
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.codeSize == 16 ? "16-bit code: " : "32-bit code: ") + c.what);
    delegate.calls.clear();
    const std::uint32_t length = run(c.codeSize, c.bytes);
    ASSERT_EQ(delegate.calls.size(), 1u);
    const Call& call = delegate.calls[0];
    EXPECT_EQ(call.builder, c.builder);
    EXPECT_EQ(call.operandClass, c.operandClass);
    for (const auto& field : c.fields) EXPECT_EQ(call.fields.at(field.first), field.second) << field.first;
    EXPECT_EQ(record.invalid != 0, c.invalid);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(length, record.cursor - record.start);
    if (c.value != ANY) {
      EXPECT_EQ(evaluate(call.value), static_cast<std::uint32_t>(c.value));
    }
    if (c.prefixes != ANY) {
      EXPECT_EQ(call.prefixes & (LOCK | x86prefix::REP | x86prefix::REPNE | OPERAND_SIZE), c.prefixes);
    }
  }
}

// The x87 escapes D8 to DF, every memory form (ModRM.reg) and register form (ModRM 0C0 to
// 0FF), in both code sizes: 410 reach a builder and 166 are invalid, as in the interpreter;
// LOCK makes every one invalid, and 66 changes neither builder nor class.
TEST_F(X86IRDecoder, theX87EscapesHold410BuildersAnd166InvalidForms) {
  for (unsigned codeSize : {16u, 32u}) {
    SCOPED_TRACE(codeSize);
    std::uint32_t builders = 0, invalid = 0;
    for (std::uint32_t escape = 0xD8; escape <= 0xDF; ++escape) {
      for (std::uint32_t modrm = 0; modrm < 256; ++modrm) {
        if (modrm < 0xC0 && (modrm & 0xC7) != 0) continue;  // one memory form per ModRM.reg: [BX+SI] or [EAX]
        const std::vector<std::uint8_t> bytes = {std::uint8_t(escape), std::uint8_t(modrm)};
        SCOPED_TRACE(escape * 256 + modrm);
        delegate.calls.clear();
        EXPECT_EQ(run(codeSize, bytes), 2u);
        ASSERT_EQ(delegate.calls.size(), 1u);
        const Call plain = delegate.calls[0];
        (plain.builder == ILLEGAL ? invalid : builders) += 1;
        delegate.calls.clear();
        run(codeSize, {0xF0, bytes[0], bytes[1]});
        ASSERT_EQ(delegate.calls.size(), 1u);
        EXPECT_EQ(delegate.calls[0].builder, ILLEGAL);
        delegate.calls.clear();
        EXPECT_EQ(run(codeSize, {0x66, bytes[0], bytes[1]}), 3u);
        ASSERT_EQ(delegate.calls.size(), 1u);
        EXPECT_EQ(delegate.calls[0].builder, plain.builder);
        EXPECT_EQ(delegate.calls[0].operandClass, plain.operandClass);
      }
    }
    EXPECT_EQ(builders, 410u);
    EXPECT_EQ(invalid, 166u);
  }
}

// The segment of the memory operand: the last override, ES's base for 26.
TEST_F(X86IRDecoder, segmentOverridesChooseTheBaseOfTheOperand) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t value;
  } cases[] = {{{0x8B, 0x07}, 0xD3D2D1D0}, {{0x2E, 0x3E, 0x8B, 0x07}, 0xD3D2D1D0}, {{0x26, 0x8B, 0x07}, 0xE3E2E1E0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    delegate.calls.clear();
    run(32, c.bytes);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0].builder, "irMov_GdEd");
    EXPECT_EQ(evaluate(delegate.calls[0].value), c.value);
  }
}

// 67 sets the address size the instance does not default to, however often it comes: 67 67
// 8B 07 in 16-bit code addresses [EDI].
TEST_F(X86IRDecoder, theAddressSizePrefixSelectsTheOtherSizeOnceOrTwice) {
  for (std::uint32_t prefixes = 1; prefixes <= 2; ++prefixes) {
    SCOPED_TRACE(prefixes);
    std::vector<std::uint8_t> bytes(prefixes, 0x67);
    bytes.insert(bytes.end(), {0x8B, 0x07});
    delegate.calls.clear();
    EXPECT_EQ(run(16, bytes), prefixes + 2);
    EXPECT_EQ(record.addressSize, X86_ADDRESS_SIZE_32);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(evaluate(delegate.calls[0].value), 0xD1D0u);
  }
}

// Sixteen 3E prefixes and a NOP, the first fifteen bytes at the end of the page: refused
// after the fifteenth byte, and nothing past it is read (the next page is not mapped).
TEST_F(X86IRDecoder, anInstructionPastFifteenBytesIsRefusedWithoutReadingFurther) {
  std::vector<std::uint8_t> bytes(16, 0x3E);
  bytes.push_back(0x90);
  delegate.calls.clear();
  EXPECT_EQ(run(32, bytes, PAGE_END - 15), 15u);
  EXPECT_EQ(record.invalid, 1);
  ASSERT_EQ(delegate.calls.size(), 1u);
  EXPECT_EQ(delegate.calls[0].builder, ILLEGAL);
}

// The MMX and SSE forms are decoded before their builder: the register operands of 66 0F 58
// C1 (ADDPD XMM0,XMM1) are in the descriptors when the builder runs.
TEST_F(X86IRDecoder, theMmxAndSseFormsAreDecodedBeforeTheBuilder) {
  delegate.calls.clear();
  delegate.predecoded = 0;
  EXPECT_EQ(run(32, {0x66, 0x0F, 0x58, 0xC1}), 4u);
  ASSERT_EQ(delegate.calls.size(), 1u);
  EXPECT_EQ(delegate.calls[0].builder, "irAddpd");
  EXPECT_EQ(delegate.predecoded, 1u);
  EXPECT_EQ(record.mandatoryPrefixes, x86prefix::OPERAND_SIZE);
}

}  // namespace
