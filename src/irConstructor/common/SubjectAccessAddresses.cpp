// Subject access addresses: cropping to the 32-bit subject space and the barriers of the
// memory-ordered mode.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

constexpr std::int32_t MEMORY_ORDERED_MODE = 4;

// The immediate is stored unsigned, so it is read back as signed first: 0xFFFFFFF8 counts as -8.
// Both ends are exclusive, and the 64-bit compare keeps the negated bound from overflowing.
bool withinCroppingBound(std::uint32_t immediate) {
  const std::int64_t k = static_cast<std::int32_t>(immediate);
  const std::int64_t bound = ADDRESS_CROPPING_TRAP_PAGE_SIZE;
  return -bound < k && k < bound;
}

bool isStackRegisterRead(const Expression* x) {
  return x->hasFlag(NodeFlag::REGISTER_READ) && x->hasFlag(NodeFlag::STACK_ADDRESS);
}

// A read of the stack pointer with the stack-address flag, or one immediate from it.
bool isStackAddress(const Expression* address) {
  if (isStackRegisterRead(address)) return true;
  // Looks through one immediate only: a register read plus 8 qualifies, that sum plus another
  // immediate node does not.
  return (address->expressionType == Add32ImmExpr::TYPE || address->expressionType == Sub32ImmExpr::TYPE) &&
         isStackRegisterRead(address->operands[0]);
}

bool sparedItsBarrier(const Expression* address) { return !SYNC_ON_STACK_ACCESSES && isStackAddress(address); }

Expression* croppedSum(IR* ir, Expression* address, std::int32_t displacement) {
  return GenericExpressionInterface::cropAddress(
      ir, GenericExpressionInterfaceIRMkI::addImm32(ir, address, displacement), true);
}

}  // namespace

// Zero-extends a 32-bit address to 64 bits. With folding allowed and a small immediate, the
// extension goes on the base and the immediate is applied outside it: r + 8 becomes extend(r) + 8
// instead of extend(r + 8).
Expression* GenericExpressionInterface::cropAddress(IR* ir, Expression* address, bool mayFold) {
  const bool immediateForm =
      address->expressionType == Add32ImmExpr::TYPE || address->expressionType == Sub32ImmExpr::TYPE;
  if (OPTIMISE_ADDRESS_CROPPING && mayFold && immediateForm && withinCroppingBound(address->immediates[0])) {
    // Folding is off for the inner call, so a single immediate is moved out: (r + 8) + 16 becomes
    // extend(r + 8) + 16.
    Expression* inner = cropAddress(ir, address->operands[0], false);
    const auto k = static_cast<std::int32_t>(address->immediates[0]);
    return address->expressionType == Add32ImmExpr::TYPE ? GenericExpressionInterfaceIRMkI::addImm32(ir, inner, k)
                                                         : GenericExpressionInterfaceIRMkI::subImm32(ir, inner, k);
  }
  return createZeroExtend32To64Expr(ir, address);
}

// Both pointers are read and written. The displacement is already part of the cropped address, so
// it is set to 0; otherwise a caller adding the two would count it twice.
void GenericExpressionInterface::cropAndSync(IR* ir, Expression** address, std::int32_t* displacement) {
  Expression* cropped = croppedSum(ir, *address, *displacement);
  if (memoryConsistencyMode == MEMORY_ORDERED_MODE) createLightweightSyncDestForAddress(ir, cropped);
  *address = cropped;
  *displacement = 0;
}

// Takes the same steps as cropAndSync but asks for the instruction barrier.
void GenericExpressionInterface::createInstructionSyncDestAlt(IR* ir, Expression** address,
                                                              std::int32_t* displacement) {
  Expression* cropped = croppedSum(ir, *address, *displacement);
  if (memoryConsistencyMode == MEMORY_ORDERED_MODE) createInstructionSyncDestForAddress(ir, cropped);
  *address = cropped;
  *displacement = 0;
}

// Does not test the consistency mode itself; cropAndSync does that before calling.
void GenericExpressionInterface::createLightweightSyncDestForAddress(IR* ir, Expression* address) {
  if (!sparedItsBarrier(address)) createLightweightSyncDest(ir);
}

void GenericExpressionInterface::createInstructionSyncDestForAddress(IR* ir, Expression* address) {
  if (!sparedItsBarrier(address)) createInstructionSyncDest(ir);
}
