// The operations of the register read, write and definition classes.
#include "irManager/common-autogen/IRNodeClasses.h"

std::uint32_t RegisterReadExpr::getRegID() { return registerId; }

std::uint32_t RegisterWriteDest::getRegID() { return registerId; }
Expression* RegisterWriteDest::getDefinitionExpr() { return constantValue; }
void RegisterWriteDest::setDefinitionExpr(Expression* value) { constantValue = value; }

std::uint32_t RegisterWriteCompareOperation::getRegID() { return registerId; }
Expression* RegisterWriteCompareOperation::getDefinitionExpr() { return operands[0]; }
void RegisterWriteCompareOperation::setDefinitionExpr(Expression* value) { replaceOperand(this, 0, value); }

std::uint32_t RegisterMoveOperation::getRegID() { return registerId; }
// A move writes no value of its own: the writes it carries on are stored on their own.
Expression* RegisterMoveOperation::getDefinitionExpr() { return nullptr; }
void RegisterMoveOperation::generate() {}

std::uint32_t RegisterDefinitionDest::getRegID() { return registerId; }
Expression* RegisterDefinitionDest::getDefinitionExpr() { return nullptr; }
void RegisterDefinitionDest::generate() {}

std::uint32_t X86RegisterDefinitionDest::getRegID() { return registerId; }
Expression* X86RegisterDefinitionDest::getDefinitionExpr() { return operands[0]; }
void X86RegisterDefinitionDest::generate() {}

std::uint32_t X86RegisterDefinitionTargetDest::getRegID() { return registerId; }
Expression* X86RegisterDefinitionTargetDest::getDefinitionExpr() { return operands[0]; }
void X86RegisterDefinitionTargetDest::generate() {}
