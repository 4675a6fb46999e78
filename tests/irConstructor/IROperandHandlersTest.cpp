#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "translationDataManager/common/BasicBlockCommon.h"

namespace {

// The IR operand classes by name, as the IR delegate declares them.
typedef X86VoskIRDelegate oh;

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86IROperandHandler::Record Record;

constexpr std::uint32_t SUBJECT = 0x23000000;  // one page of code and data
constexpr std::uint32_t CODE = SUBJECT, DATA = SUBJECT + 0x800;
constexpr std::size_t PAGE = 4096;
// Tag bits: x87 TOP (41-43), the ES, SS, DS bases may be non-zero (44, 46, 47), slot 1 valid.
constexpr std::uint64_t TOP_SHIFT = 41, ES_BASE = 1ull << 44, SS_BASE = 1ull << 46, DS_BASE = 1ull << 47,
                        SLOT1_VALID = 1ull << 25;
constexpr std::uint32_t RESULT = REG_TEMP5, RESULT2 = REG_TEMP4;

std::uint8_t* host(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}
void poke32(std::uint32_t address, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) host(address)[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t peek32(std::uint32_t address) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{host(address)[i]} << (8 * i);
  return value;
}

// A real data manager over a generation context and a page of subject memory; an
// instruction's bytes at CODE read through an X86InstructionReader; expressions checked by
// writing them to spare registers and evaluating the block on a register image.
class IROperandHandlers : public ::testing::Test {
 protected:
  IROperandHandlers() {
    void* got =
        mmap(host(SUBJECT), PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != host(SUBJECT)) std::abort();
    for (std::uint32_t n = 0; n < 8; ++n) registers[REG_EAX + n] = 0x11111111u * (n + 1);
    registers[REG_ES_BASE] = SUBJECT + 0x200;
    registers[REG_SS_BASE] = SUBJECT;
    registers[REG_DS_BASE] = SUBJECT + 0x100;
    registers[REG_FS_BASE] = SUBJECT + 0x300;
    begin(0, {0x90});
  }
  ~IROperandHandlers() override { munmap(host(SUBJECT), PAGE); }

  // A fresh block under `tag` and an instruction of `bytes` at CODE under `addressSize`;
  // the opcode bytes (`opcodeBytes` of them) are taken as the decoder takes them.
  Record* begin(std::uint64_t tag, std::vector<std::uint8_t> bytes, std::uint32_t opcodeBytes = 1,
                std::uint32_t addressSize = X86_ADDRESS_SIZE_32) {
    test.ir()->reset();
    test.ir()->releaseNodeChunks();
    block.compatibilityTag = X86CompatibilityTag(tag);
    data.startBlock(&block);
    context.x87Extended = data.x87Extended;
    std::memcpy(host(CODE), bytes.data(), bytes.size());
    record.beginInstruction(CODE, addressSize);
    reader.beginInstruction(&record);
    for (std::uint32_t i = 0; i < opcodeBytes; ++i) record.fetch8();
    return &record;
  }
  // The block run on the register image; the values written to RESULT and RESULT2.
  BlockOutcome run() {
    IREvaluator evaluator;
    // The descriptor-table check of a segment load answers lookupResults.
    for (std::int32_t i = 0; i < test.ir()->loadStores.count; ++i) {
      AbstractOperation* node = test.ir()->loadStores.items[i];
      if (node == nullptr || node->expressionType != X86ThreeOperandExpr::TYPE) continue;
      evaluator.bind(node, 0);
      for (unsigned r = 0; r < 3; ++r)
        evaluator.bind(static_cast<Expression*>(node)->getResult(r), std::uint64_t{lookupResults[r]});
    }
    BlockOutcome outcome = evaluator.evaluateBlock(test.ir(), registers);
    EXPECT_FALSE(outcome.faulted);
    return outcome;
  }
  std::uint32_t evaluate(Expression* value) {
    MkI::writeRegister(test.ir(), RegisterID(RESULT), value);
    return run().registers[RESULT];
  }
  std::uint32_t length() const { return record.cursor - record.start; }

  IRTestContext test;
  GenerationContext* cell = &test.context;
  X86DataManagement data{nullptr, &cell};
  BasicBlockCommon block{0, CODE};
  X86OperandContext context{&data, &test.context, nullptr, nullptr, CODE, 0};
  Record record;
  X86InstructionReader reader{&record, nullptr};
  std::vector<std::uint32_t> registers = std::vector<std::uint32_t>(IR::REGISTER_COUNT, 0);
  // Base, limit and check word the descriptor-table check gives (the 32-bit flag, bit 0,
  // clear).
  std::uint32_t lookupResults[3] = {SUBJECT + 0x400, 0xFFFFF, 6};
};

// Every class of the generated list answers the sizes the list gives it, and the accessors
// the description says it overrides answer while the others keep the root's answers (run
// on a memory operand, so that every class can decode).
TEST_F(IROperandHandlers, everyClassHasTheSizesAndOperationsOfTheList) {
  struct Listed {
    const char* name;
    std::uint32_t destination, source;
    std::function<X86IROperandHandler*(void*)> make;
  };
  const std::vector<Listed> classes = {
#define X86_IR_OPERAND_CLASS(name, family, destination, source, argument)                          \
  {#name, destination, source, [this](void* at) -> X86IROperandHandler* {                          \
     static_assert(sizeof(oh::name) <= 256, "a handler fits the test's storage");                 \
     return new (at) oh::name(&record, &context, &data.currentTag);                                \
   }},
#include "irConstructor/Sx86-autogen/X86IROperandClasses.h"
#undef X86_IR_OPERAND_CLASS
  };
  std::map<std::string, std::uint32_t> overrides = {
#define X86_IR_OPERAND_CLASS(name, family, destination, source, argument)
#define X86_IR_OPERAND_OPERATIONS(name, mask) {#name, mask},
#include "irConstructor/Sx86-autogen/X86IROperandClasses.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#undef X86_IR_OPERAND_OPERATIONS
#undef X86_IR_OPERAND_CLASS
  };
  ASSERT_EQ(classes.size(), 143u);
  // Bits of the list's operations: getKind, getValue, getFloatValue, getAddress.
  constexpr std::uint32_t KIND = 1u << 1, VALUE = 1u << 2, FLOAT_VALUE = 1u << 3, ADDRESS = 1u << 4;
  registers[REG_EBX] = DATA;
  for (const Listed& c : classes) {
    SCOPED_TRACE(c.name);
    begin(SLOT1_VALID, {0x0F, 0x03, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    alignas(64) unsigned char storage[256];
    X86IROperandHandler* handler = c.make(storage);
    EXPECT_EQ(handler->getDestinationSize(), c.destination);
    EXPECT_EQ(handler->getSourceSize(), c.source);
    EXPECT_EQ(handler->operands[0].kind, OperandDescriptor::NONE);
    const std::uint32_t mask = overrides.at(c.name);
    EXPECT_EQ(handler->getKind() != 0, (mask & KIND) != 0);
    EXPECT_EQ(handler->getValue() != nullptr, (mask & VALUE) != 0);
    testing::internal::CaptureStderr();
    const bool floatValue = handler->getFloatValue() != nullptr;
    const bool refused = testing::internal::GetCapturedStderr() == "Implement me! 80\n";
    EXPECT_EQ(floatValue || refused, (mask & FLOAT_VALUE) != 0);
    EXPECT_EQ(handler->getAddress() != nullptr, (mask & ADDRESS) != 0);
    handler->~X86IROperandHandler();
  }
}

// E,Ib: the byte sign-extended to the destination's width, zero-extended at 8 bits; the
// immediate descriptor keeps size 8 and the instruction length covers ModRM and byte.
TEST_F(IROperandHandlers, byteImmediatesWidenByTheDestination) {
  struct Case {
    std::uint8_t byte;
    std::uint32_t want32, want16, want8;
  } cases[] = {{0x80, 0xFFFFFF80, 0x0000FF80, 0x80}, {0xFE, 0xFFFFFFFE, 0x0000FFFE, 0xFE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    const std::vector<std::uint8_t> bytes = {0x83, 0xC0, c.byte};
    begin(0, bytes);
    oh::OH_RM32_Imm8 rm32(&record, &context, &data.currentTag);
    EXPECT_EQ(evaluate(rm32.getValue()), c.want32);
    EXPECT_EQ(rm32.operands[1].size, 8u);
    EXPECT_EQ(length(), 3u);
    begin(0, bytes);
    oh::OH_RM16_Imm8 rm16(&record, &context, &data.currentTag);
    EXPECT_EQ(evaluate(rm16.getValue()), c.want16);
    begin(0, {0x80, 0xC0, c.byte});
    oh::OH_RM8_Imm8 rm8(&record, &context, &data.currentTag);
    EXPECT_EQ(evaluate(rm8.getValue()), c.want8);
    EXPECT_EQ(rm8.decodeForm(), X86IROperandHandler::REGISTER_FORM);
  }
}

// ADD [ebx+esi*4+0x10],eax as a builder builds it: the destination loaded through descriptor
// 0, the sum stored back: one load and one store on one address node, the operand bytes
// read once and counted in the length.
TEST_F(IROperandHandlers, aReadModifyWriteSharesItsAddress) {
  begin(0, {0x01, 0x44, 0xB3, 0x10});
  registers[REG_EBX] = DATA - 0x40;
  registers[REG_ESI] = 0x0C;
  registers[REG_EAX] = 5;
  poke32(DATA, 0x1000);
  oh::OH_RM32_Reg32 handler(&record, &context, &data.currentTag);
  handler.decode();
  Expression* source = handler.getValue();
  Expression* destination = data.load(data.operandSegmentBase(&record, handler.operands[0].expression), 0, 32, 0);
  handler.setValue(MkI::add32(test.ir(), destination, source));
  handler.decode();
  EXPECT_EQ(length(), 4u) << "ModRM, SIB and displacement, once";
  std::vector<AbstractOperation*> loads, stores;
  for (std::int32_t i = 0; i < test.ir()->loadStores.count; ++i) {
    AbstractOperation* node = test.ir()->loadStores.items[i];
    if (node == nullptr) continue;
    if (node->flags & NodeFlag::LOAD) loads.push_back(node);
    if (node->flags & NodeFlag::STORE) stores.push_back(node);
  }
  ASSERT_EQ(loads.size(), 1u);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(static_cast<Expression*>(loads[0])->operands[0], static_cast<Expression*>(stores[0])->operands[0]);
  run();
  EXPECT_EQ(peek32(DATA), 0x1005u);
}

// Registers named by the ModRM reg field, the opcode or the decoder, by their RegisterIDs.
TEST_F(IROperandHandlers, registerOperandsByTheirIds) {
  registers[REG_EAX] = 0x12345678;
  registers[REG_EBX] = DATA;
  registers[REG_EBP] = 0xAAAA9999;
  registers[REG_ESP] = 0x77770000;
  host(DATA)[0] = 0xC3;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::function<X86IROperandHandler*(void*)> make;
    std::uint32_t planted;
    std::uint32_t writtenId;
    std::uint32_t register32, want;  // the 32-bit register written and its value after
  };
  // MOV AH,[ebx]; MOV BH,0x5A; LAHF's AH and SALC's AL (a constant written); LEAVE with
  // 16-bit operands: SP := BP.
  const Case cases[] = {
      {"MOV AH,[ebx]", {0x8A, 0x23},
       [&](void* at) { return new (at) oh::OH_Reg8_RM8(&record, &context, &data.currentTag); }, 0, 12, REG_EAX,
       0x1234C378},
      {"MOV BH,imm8", {0xB7, 0x5A},
       [&](void* at) { return new (at) oh::OH_OpReg8_Imm8(&record, &context, &data.currentTag); }, 7, 15, REG_EBX,
       (DATA & 0xFFFF00FF) | 0x5A00},
      {"LAHF", {0x9F}, [&](void* at) { return new (at) oh::OH_OpReg8(&record, &context, &data.currentTag); }, 4, 12,
       REG_EAX, 0x12345678},
      {"SALC", {0xD6}, [&](void* at) { return new (at) oh::OH_OpReg8(&record, &context, &data.currentTag); }, 0, 8,
       REG_EAX, 0x12345678},
      {"LEAVE o16", {0xC9},
       [&](void* at) { return new (at) oh::OH_OpReg16_OpReg16(&record, &context, &data.currentTag); }, 5, 20,
       REG_ESP, 0x77779999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    begin(0, c.bytes);
    alignas(64) unsigned char storage[256];
    X86IROperandHandler* handler = c.make(storage);
    if (auto* op = dynamic_cast<oh::OH_OpReg8*>(handler)) op->regNumber = c.planted;
    if (auto* op = dynamic_cast<oh::OH_OpReg8_Imm8*>(handler)) op->regNumber = c.planted;
    if (auto* pair = dynamic_cast<oh::OH_OpReg16_OpReg16*>(handler)) {
      pair->regNumber = c.planted;
      pair->destNumber = 4;
    }
    handler->setValue(handler->getValue());
    EXPECT_EQ(X86IROperandHandler::generalRegister(handler->operands[0].reg, handler->operands[0].size),
              c.writtenId);
    EXPECT_EQ(run().registers[c.register32], c.want);
    EXPECT_EQ(length(), c.bytes.size());
    handler->~X86IROperandHandler();
  }
}

// Memory operands take the segment of the override in the record, else the default one
// (SS for BP-based 16-bit addresses); an ES override (its own code) takes ES's base. LEA's
// address has no segment base, whatever the override.
TEST_F(IROperandHandlers, segmentsOfMemoryOperands) {
  registers[REG_EBP] = 0xFFFF0040;
  registers[REG_EBX] = DATA;
  poke32(SUBJECT + 0x42, 0x55555555);          // SS:BP+2
  poke32(SUBJECT + 0x100 + 0x42, 0xDDDDDDDD);  // DS:BP+2
  poke32(SUBJECT + 0x200 + 0x42, 0xEEEEEEEE);  // ES:BP+2
  struct Case {
    const char* name;
    std::uint32_t overrideSegment;  // 0 none, else the segment number + 1
    std::uint32_t want;
  } cases[] = {{"default SS", 0, 0x55555555}, {"DS override", X86_DS + 1, 0xDDDDDDDD},
               {"ES override", X86_ES + 1, 0xEEEEEEEE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MOV EAX,[bp+2] under 16-bit addressing.
    begin(ES_BASE | SS_BASE | DS_BASE, {0x8B, 0x46, 0x02}, 1, X86_ADDRESS_SIZE_16);
    if (c.overrideSegment != 0) record.setSegmentOverride(c.overrideSegment - 1);
    oh::OH_Reg32_RM32 handler(&record, &context, &data.currentTag);
    EXPECT_EQ(evaluate(handler.getValue()), c.want);
    EXPECT_EQ(record.segmentUse, 1);
    EXPECT_EQ(length(), 3u);
  }
  // LEA EAX,[ebx+0x10] under an FS override.
  begin(0, {0x8D, 0x43, 0x10});
  record.setSegmentOverride(X86_FS);
  oh::OH_Reg32_RM32 lea(&record, &context, &data.currentTag);
  EXPECT_EQ(evaluate(lea.getAddress()), DATA + 0x10);
}

// MOV EAX,moffs reads an address-sized offset: 4 bytes under 32-bit addressing, 2 under
// 16-bit; MOV moffs,AL stores the accumulator there.
TEST_F(IROperandHandlers, memoryOffsetsAreAddressSized) {
  poke32(DATA, 0xCAFEF00D);
  poke32(SUBJECT + 0x100 + 0x0800, 0xBEEF0001);
  begin(0, {0xA1, 0x00, 0x08, 0x00, 0x23});
  oh::OH_EAX_Moffs32 wide(&record, &context, &data.currentTag);
  EXPECT_EQ(evaluate(wide.getValue()), 0xCAFEF00Du);
  EXPECT_EQ(length(), 5u);
  begin(DS_BASE, {0xA1, 0x00, 0x08}, 1, X86_ADDRESS_SIZE_16);
  oh::OH_EAX_Moffs32 narrow(&record, &context, &data.currentTag);
  EXPECT_EQ(evaluate(narrow.getValue()), 0xBEEF0001u);
  EXPECT_EQ(length(), 3u);
  registers[REG_EAX] = 0x99;
  begin(0, {0xA2, 0x03, 0x08, 0x00, 0x23});
  oh::OH_Moffs8_AL store(&record, &context, &data.currentTag);
  store.setValue(store.getValue());
  run();
  EXPECT_EQ(peek32(DATA), 0x99FEF00Du);
}

// x87 operands: ST(i) resolved from TOP now, by the block's x87 layout; an integer memory
// operand decodes on getKind and reads nothing more; the 80-bit memory read is refused.
TEST_F(IROperandHandlers, x87Operands) {
  for (std::uint8_t extended : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(extended));
    // FADD ST(0),ST(3) with TOP 6: physical slot 1.
    begin(6ull << TOP_SHIFT | SLOT1_VALID | (extended ? 0x80u : 0u), {0xD8, 0xC3});
    oh::OH_X87Register handler(&record, &context, &data.currentTag);
    EXPECT_EQ(handler.getKind(), X86IROperandHandler::X87_READ_REGISTER);
    Expression* value = handler.getFloatValue();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(handler.operands[0].reg, 3u);
    EXPECT_EQ(x86iroperands::x87StackRegister(&context, 3), extended ? 256u : 234u);
    if (!extended) {
      ASSERT_EQ(value->expressionType, RegisterReadExpr::TYPE);
      EXPECT_EQ(static_cast<RegisterReadExpr*>(value)->registerId, 234u);
    }
    EXPECT_EQ(length(), 2u);
  }
  // FIADD m32int [ebx].
  begin(0, {0xDA, 0x03, 0x90});
  oh::OH_Mem32 integer(&record, &context, &data.currentTag);
  EXPECT_EQ(integer.getKind(), X86IROperandHandler::X87_INTEGER_MEMORY);
  EXPECT_EQ(integer.form, X86IROperandHandler::MEMORY_FORM);
  EXPECT_EQ(length(), 2u);
  integer.decode();
  EXPECT_EQ(length(), 2u);
  // FLD m80fp [ebx].
  begin(0, {0xDB, 0x2B});
  oh::OH_Float80Mem extendedMemory(&record, &context, &data.currentTag);
  testing::internal::CaptureStderr();
  EXPECT_EQ(extendedMemory.getFloatValue(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Implement me! 80\n");
  EXPECT_EQ(extendedMemory.getKind(), X86IROperandHandler::X87_FLOAT_MEMORY);
}

// MOV DS,AX stores the selector in RegisterID 36 and plants the segment load; MOV r/m,DS
// writes a register whole and stores two bytes to memory.
TEST_F(IROperandHandlers, segmentRegisterMoves) {
  registers[REG_EAX] = 0xABCD002B;
  registers[REG_EBX] = DATA;
  registers[REG_DS] = 0x2B;
  X86IRConstructorContext constructor(0, 200);
  context.constructor = &constructor;
  constructor.decoding = constructor.extension = 1;
  begin(0, {0x8E, 0xD8});
  oh::OH_Seg_RM16 load(&record, &context, &data.currentTag);
  Expression* selector = load.getValue();
  load.setValue(selector);
  Expression* check = nullptr;
  for (std::int32_t i = 0; i < test.ir()->loadStores.count; ++i)
    if (test.ir()->loadStores.items[i]->expressionType == X86ThreeOperandExpr::TYPE)
      check = static_cast<Expression*>(test.ir()->loadStores.items[i]);
  ASSERT_NE(check, nullptr) << "the descriptor-table check keeps its place among the accesses";
  EXPECT_EQ(check->operands[0]->expressionType, SegmentBaseMergeAExpr::TYPE);
  EXPECT_EQ(check->operands[1]->expressionType, SegmentBaseMergeBExpr::TYPE);
  EXPECT_EQ(check->operands[2], selector);
  BlockOutcome loaded = run();
  EXPECT_EQ(loaded.registers[36] & 0xFFFF, 0x002Bu);
  EXPECT_EQ(loaded.registers[REG_TEMP1], 36u);
  EXPECT_EQ(loaded.registers[REG_TEMP2], 1u);
  EXPECT_EQ(loaded.registers[REG_DS_BASE], SUBJECT + 0x400) << "the looked-up base";
  EXPECT_EQ(loaded.registers[REG_DS_LIMIT], 0xFFFFFu);
  EXPECT_EQ(data.exitTagFromThread, 1);
  EXPECT_EQ(data.currentTag >> 16 & 3, 3u);
  EXPECT_EQ(constructor.decoding + constructor.extension, 0) << "the block ends after the instruction";
  // MOV FS,AX: FS's base is always added, so the block goes on.
  constructor.decoding = constructor.extension = 1;
  begin(0, {0x8E, 0xE0});
  oh::OH_Seg_RM16 loadFS(&record, &context, &data.currentTag);
  loadFS.setValue(loadFS.getValue());
  BlockOutcome loadedFS = run();
  EXPECT_EQ(loadedFS.registers[REG_FS] & 0xFFFF, 0x002Bu);
  EXPECT_EQ(loadedFS.registers[REG_TEMP1], std::uint32_t{REG_FS});
  EXPECT_EQ(data.exitTagFromThread, 0);
  EXPECT_EQ(data.currentTag >> 16 & 3, 0u);
  EXPECT_EQ(constructor.decoding + constructor.extension, 2);
  EXPECT_EQ(loadedFS.registers[REG_FS_BASE], SUBJECT + 0x400);
  // MOV SS,AX: temp2 is the check word's 32-bit flag.
  begin(0, {0x8E, 0xD0});
  oh::OH_Seg_RM16 loadSS(&record, &context, &data.currentTag);
  loadSS.setValue(loadSS.getValue());
  EXPECT_EQ(run().registers[REG_TEMP2], 0u);
  context.constructor = nullptr;

  begin(0, {0x8C, 0xD8});
  oh::OH_RM16_Seg toRegister(&record, &context, &data.currentTag);
  toRegister.setValue(toRegister.getValue());
  EXPECT_EQ(run().registers[REG_EAX], 0x2Bu);

  poke32(DATA, 0xFFFFFFFF);
  begin(0, {0x8C, 0x1B});
  oh::OH_RM16_Seg toMemory(&record, &context, &data.currentTag);
  toMemory.setValue(toMemory.getValue());
  run();
  EXPECT_EQ(peek32(DATA), 0xFFFF002Bu);
}

// MOVS under 16-bit addressing: ES:DI and DS:SI (an override replaces DS, never ES).
TEST_F(IROperandHandlers, stringOperandsUnderSixteenBitAddressing) {
  registers[REG_ESI] = 0xFFFF0010;
  registers[REG_EDI] = 0xFFFF0020;
  for (std::uint32_t override : {0u, X86_FS + 1u}) {
    SCOPED_TRACE(override);
    begin(ES_BASE | DS_BASE, {0xA5}, 1, X86_ADDRESS_SIZE_16);
    if (override != 0) record.setSegmentOverride(override - 1);
    oh::OH_DstStr32_SrcStr32 handler(&record, &context, &data.currentTag);
    handler.decode();
    EXPECT_EQ(handler.operands[0].kind, OperandDescriptor::MEMORY);
    MkI::writeRegister(test.ir(), RegisterID(RESULT2), handler.operands[0].expression);
    MkI::writeRegister(test.ir(), RegisterID(RESULT), handler.operands[1].expression);
    BlockOutcome outcome = run();
    EXPECT_EQ(outcome.registers[RESULT2], SUBJECT + 0x200 + 0x20);
    EXPECT_EQ(outcome.registers[RESULT], (override ? SUBJECT + 0x300 : SUBJECT + 0x100) + 0x10);
    EXPECT_EQ(length(), 1u);
  }
}

}  // namespace
