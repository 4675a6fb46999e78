// The operands of the SSE builders: XMM registers, memory sources of each width, the
// extension switches and the rounding-mode owner.
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86SseBuilders.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace irsse {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// The fraction widths of IEEE singles and doubles, which tell loadFloat the format to read.
constexpr std::uint32_t SINGLE_BITS = 23, DOUBLE_BITS = 52;

}  // namespace

// On true the illegal instruction has already been planted, so the caller must return without
// building anything more.
bool refused(Delegate* delegate, Operands* handler, bool enabled) {
  if (enabled) return false;
  delegate->irIllegal(handler->instruction);
  return true;
}

bool leftForTheUnit(Delegate* delegate, Operands* handler) {
  // The tag is read through the pointer at each call, so the test follows the state at this
  // instruction and not at the block's start.
  if ((*delegate->currentTag & X86CompatibilityTag::SSE) != 0) return false;
  delegate->fpPrologue(X86_FP_UNIT_SSE, handler->instruction->start);
  return true;
}

Expression* zeroVector(IR* ir) {
  const std::uint64_t zero[] = {0, 0};
  return MkI::vectorConstant(ir, zero);
}

Expression* linearAddress(Delegate* delegate, Operands* handler, std::uint32_t index) {
  // The instruction goes along with the address because a prefix of it can choose the segment
  // whose base is added.
  return delegate->dataManagement->operandSegmentBase(handler->instruction, handler->operands[index].expression);
}

Expression* xmm(Delegate* delegate, std::uint32_t n) {
  // The ids of neighbouring XMM registers lie 4 apart: register 3 is REG_XMM0 + 12. setXmm must
  // use the same formula, or a write would miss the register that later reads load.
  return delegate->dataManagement->loadXMMRegister(REG_XMM0 + 4 * n);
}

void setXmm(Delegate* delegate, std::uint32_t n, Expression* value) {
  delegate->dataManagement->storeXMMRegister(REG_XMM0 + 4 * n, value);
}

bool inMemory(const Operands* handler, std::uint32_t index) {
  return handler->operands[index].kind == OperandDescriptor::MEMORY;
}

Expression* sourceValue(Delegate* delegate, Operands* handler, std::uint32_t index, Source source) {
  // A register ignores the requested form, so for DOUBLE, SINGLE, LOW32 and LOW64 the upper lanes
  // are zero only when the operand is in memory.
  if (!inMemory(handler, index)) return xmm(delegate, handler->operands[index].reg);
  X86DataManagement* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  Expression* address = linearAddress(delegate, handler, index);
  switch (source) {
    case Source::PACKED:
      return data->load(address, 0, 128, 0);
    case Source::UNALIGNED:
      return data->load128(address);
    case Source::DOUBLE:
      // The fault point is recorded before loadFloat builds the access that may fault.
      data->recordFaultPoint();
      return GEI::createVectorInsertDoubleExpr(x, zeroVector(x), data->loadFloat(address, DOUBLE_BITS), 0);
    case Source::SINGLE:
      data->recordFaultPoint();
      return GEI::createVectorInsertSingleExpr(x, zeroVector(x), data->loadFloat(address, SINGLE_BITS), 0);
    case Source::LOW32:
      // The zero extension clears bits 32 to 63 of the value moved across, so the word beside the
      // loaded one is zero too.
      return GEI::createVectorFromGpr64Expr(x, GEI::createZeroExtend32To64Expr(x, data->load(address, 0, 32, 0)));
    case Source::LOW64:
      return GEI::createVectorFromGpr64Expr(x, data->load(address, 0, 64, 0));
  }
  // Reached only by a value outside the enumeration.
  return nullptr;
}

void enterMmx(Delegate* delegate, Operands* handler) {
  if ((*delegate->currentTag & X86CompatibilityTag::MMX) == 0) delegate->enterMMXState(handler);
}

}  // namespace irsse
