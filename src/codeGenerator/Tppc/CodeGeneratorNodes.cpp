#include "codeGenerator/Tppc/CodeGeneratorNodes.h"

#include "irManager/common/RoutineCallConstraints.h"

namespace {

constexpr std::uint32_t DATA_KIND = 2, SIZE = 6;

// The node's one operand, counted as a use.
void takeOperand(AbstractOperation* node, Expression* operand) {
  node->operandCount = 1;
  node->operands[0] = operand;
  AbstractOperation::incrementUseCount(operand);
}

void takeImmediate(AbstractOperation* node, std::uint32_t value) {
  node->immediateCount = 1;
  node->immediates[0] = value;
}

}  // namespace

MemberTargetBranchDest::MemberTargetBranchDest(Expression* target, std::uint32_t address, std::uint32_t valueKind,
                                               GroupMemberRecord* member)
    : ResultDestination(TYPE, DATA_KIND, valueKind), member(member) {
  takeOperand(this, target);
  takeImmediate(this, address);
}

CodeGenDest327::CodeGenDest327(TargetAddress routine) : ResultDestination(TYPE, DATA_KIND, SIZE), routine(routine) {}

void CodeGenDest327::fillRegisterConstraints(RegisterConstraints* record) {
  ResultDestination::fillRegisterConstraints(record);
  // The call keeps the volatile general registers (its store and reload) but not the
  // floating-point and vector registers the calling convention lets it change.
  clobberRoutineVolatileRegisters(record);
}

CodeGenDest329B::CodeGenDest329B(std::uint16_t label) : ResultDestination(TYPE, DATA_KIND, SIZE) {
  takeImmediate(this, label);
}

CodeGenDest330B::CodeGenDest330B(std::uint16_t label) : ResultDestination(TYPE, DATA_KIND, SIZE) {
  takeImmediate(this, label);
}

HelperCallDest::HelperCallDest(Expression* target, std::uint8_t exitFlags, TargetAddress table)
    : ResultDestination(TYPE, DATA_KIND, SIZE), exitFlags(exitFlags), table(table) {
  takeOperand(this, target);
}
