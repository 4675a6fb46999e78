#include "irConstructor/Sx86/SegmentRegisterLoad.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

constexpr std::uint32_t CS = 1, SS = 2, FS = 4, GS = 5;
// The halves of the thread's and the process's descriptor-table pointers.
constexpr std::uint32_t GDT_WORDS = 81, LDT_WORDS = 83;
// Results of the lookup: the segment's base, its limit and, for CS and SS, the check's word.
constexpr unsigned BASE = 0, LIMIT = 1, CHECK = 2;
// Tag bits 16-17: how the run loop completes the tag from the thread; 3 the segment bases.
constexpr std::uint64_t REFRESH_SHIFT = 16, REFRESH_MASK = 3ull << REFRESH_SHIFT, REFRESH_SEGMENT_BASES = 3;

Expression* constant(IR* ir, std::uint32_t value) {
  return GenericExpressionInterfaceIRMkI::constant32(ir, static_cast<std::int32_t>(value));
}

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
  context->dataManagement->storeRegister(REG_ES + segment, selector);
  plantSegmentRegisterLoad(context, segment, selector);
}

void plantSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression* selector) {
  X86DataManagement* data = context->dataManagement;
  IR* ir = context->ir();
  Expression* lookup = buildSegmentDescriptorLookup(data, selector);
  data->storeRegister(REG_ES_BASE + segment, lookup->getResult(BASE));
  data->storeRegister(REG_ES_LIMIT + segment, lookup->getResult(LIMIT));
  data->storeRegister(REG_TEMP1, constant(ir, REG_ES + segment));
  data->storeRegister(REG_TEMP2, segment == CS || segment == SS ? lookup->getResult(CHECK) : constant(ir, 1));
  if (segment == FS || segment == GS) return;
  data->exitTagFromThread = 1;
  data->currentTag = (data->currentTag & ~REFRESH_MASK) | REFRESH_SEGMENT_BASES << REFRESH_SHIFT;
  if (context->constructor != nullptr) {
    context->constructor->decoding = 0;
    context->constructor->extension = 0;
  }
}
