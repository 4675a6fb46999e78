#include "irConstructor/Sx86/SegmentRegisterLoad.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {
constexpr std::uint32_t FS = 4, GS = 5;
// Tag bits 16-17: how the run loop completes the tag from the thread; 3 the segment bases.
constexpr std::uint64_t REFRESH_SHIFT = 16, REFRESH_MASK = 3ull << REFRESH_SHIFT, REFRESH_SEGMENT_BASES = 3;
}  // namespace

void storeSegmentRegister(X86OperandContext* context, std::uint32_t segment, Expression* selector) {
  context->dataManagement->storeRegister(REG_ES + segment, selector);
  plantSegmentRegisterLoad(context, segment, selector);
}

void plantSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression*) {
  X86DataManagement* data = context->dataManagement;
  IR* ir = context->ir();
  data->storeRegister(REG_TEMP1, GenericExpressionInterfaceIRMkI::constant32(ir, static_cast<std::int32_t>(REG_ES + segment)));
  data->storeRegister(REG_TEMP2, GenericExpressionInterfaceIRMkI::constant32(ir, 1));
  if (segment == FS || segment == GS) return;
  data->exitTagFromThread = 1;
  data->currentTag = (data->currentTag & ~REFRESH_MASK) | REFRESH_SEGMENT_BASES << REFRESH_SHIFT;
  if (context->constructor != nullptr) {
    context->constructor->decoding = 0;
    context->constructor->extension = 0;
  }
}
