#include "irConstructor/Sx86/SegmentRegisterLoad.h"

#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

constexpr std::uint32_t CS = 1, SS = 2, FS = 4, GS = 5;
// The halves of the thread's and the process's descriptor-table pointers.
constexpr std::uint32_t GDT_WORDS = 81, LDT_WORDS = 83;
// Results of the lookup: the segment's base, its limit and the check's word (bit 0 the
// 32-bit flag, bits 8-15 the trap a data segment register's load raises, bits 16-23 SS's).
constexpr unsigned BASE = 0, LIMIT = 1, CHECK = 2;
constexpr std::int32_t DATA_TRAP_SHIFT = 8, STACK_TRAP_SHIFT = 16, TRAP_BITS = 0xFF;
constexpr std::uint32_t UNSIGNED = 1;
// The bits of a selector beyond its requested privilege level: none set names no descriptor.
constexpr std::uint32_t NULL_SELECTOR_BITS = 0xFFFC;
// Tag bits 16-17: how the run loop completes the tag from the thread; 3 the segment bases.
constexpr std::uint64_t REFRESH_SHIFT = 16, REFRESH_MASK = 3ull << REFRESH_SHIFT, REFRESH_SEGMENT_BASES = 3;

typedef GenericExpressionInterfaceIRMkI MkI;

Expression* constant(IR* ir, std::uint32_t value) { return MkI::constant32(ir, static_cast<std::int32_t>(value)); }

// The descriptor-table check of `selector`: one node over both tables' pointers, kept in
// order among the block's memory accesses.
Expression* buildSegmentDescriptorLookup(X86DataManagement* data, Expression* selector) {
  IR* ir = data->ir();
  auto word = [&](std::uint32_t id) { return data->loadRegister(id, X86DataManagement::NO_EXTENSION); };
  Expression* gdt = GenericExpressionInterface::createSegmentBaseMergeAExpr(ir, word(GDT_WORDS), word(GDT_WORDS + 1));
  Expression* ldt = GenericExpressionInterface::createSegmentBaseMergeBExpr(ir, word(LDT_WORDS), word(LDT_WORDS + 1));
  return GenericExpressionInterface::createX86ThreeOperandExpr(ir, gdt, ldt, selector);
}

}  // namespace

void storeSegmentRegister(X86OperandContext* context, std::uint32_t segment, Expression* selector) {
  X86DataManagement* data = context->dataManagement;
  Expression* before = data->loadRegister(REG_ES + segment, X86DataManagement::NO_EXTENSION);
  data->storeRegister(REG_ES + segment, keptIfRefused(context, before, selector));
  plantSegmentRegisterLoad(context, segment, selector);
}

void checkSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression* selector) {
  if (segment != SS && folding::isConstant(selector) && (folding::immediate(selector) & NULL_SELECTOR_BITS) == 0)
    return;
  X86DataManagement* data = context->dataManagement;
  IR* ir = context->ir();
  Expression* lookup = buildSegmentDescriptorLookup(data, selector);
  const std::int32_t shift = segment == SS ? STACK_TRAP_SHIFT : DATA_TRAP_SHIFT;
  Expression* trap = MkI::andImm32(ir, MkI::shiftRight32(ir, UNSIGNED, lookup->getResult(CHECK), shift), TRAP_BITS);
  context->segmentLookup = lookup;
  context->segmentLoadRefused = MkI::neImm32(ir, trap, 0);
  data->storeRegister(REG_TEMP3, trap);
  data->storeRegister(REG_TEMP4, constant(ir, context->instructionStart));
  data->plantSubstituteCall(&subst_SegmentLoadCheck, nullptr);
}

Expression* keptIfRefused(X86OperandContext* context, Expression* before, Expression* value) {
  if (context->segmentLoadRefused == nullptr) return value;
  return MkI::select32(context->ir(), context->segmentLoadRefused, before, value);
}

void plantSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression* selector) {
  X86DataManagement* data = context->dataManagement;
  IR* ir = context->ir();
  Expression* lookup = context->segmentLookup != nullptr ? context->segmentLookup
                                                          : buildSegmentDescriptorLookup(data, selector);
  const auto kept = [&](std::uint32_t id, Expression* value) {
    data->storeRegister(id, keptIfRefused(context, data->loadRegister(id, X86DataManagement::NO_EXTENSION), value));
  };
  kept(REG_ES_BASE + segment, lookup->getResult(BASE));
  kept(REG_ES_LIMIT + segment, lookup->getResult(LIMIT));
  data->storeRegister(REG_TEMP1, keptIfRefused(context, constant(ir, 0), constant(ir, REG_ES + segment)));
  data->storeRegister(REG_TEMP2, segment == CS || segment == SS ? MkI::andImm32(ir, lookup->getResult(CHECK), 1)
                                                                : constant(ir, 1));
  if (segment == FS || segment == GS) return;
  data->exitTagFromThread = 1;
  data->currentTag = (data->currentTag & ~REFRESH_MASK) | REFRESH_SEGMENT_BASES << REFRESH_SHIFT;
  if (context->constructor != nullptr) {
    context->constructor->decoding = 0;
    context->constructor->extension = 0;
  }
}
