/*
 * Gives value nodes their starting state through a chain of constructors. A base runs before the
 * class derived from it, so a later body can replace an earlier setting, as a multi-result node
 * does with the result count of 1. Loads also start with all bits possible; the narrower mask is
 * computed separately, on request.
 */
#include "irManager/common/Expression.h"

#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/PossibleBits.h"

Expression::Expression(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : AbstractOperation(type, dataKind, sizeType) {
  resultCount = 1;
  // All ones claims nothing about the value, which is the cautious start for a node not yet
  // analysed.
  possibleBits = ~std::uint64_t{0};
}

// Fallback for nodes that are not register reads: asking one for its register is an internal
// error.
std::uint32_t Expression::getRegID() {
  reportInternalError("Operation not supported");
  return 0;
}

UnaryExpr::UnaryExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : Expression(type, dataKind, sizeType) {
  operandCount = 1;
  setRegisterKind(REGISTER_KIND_GENERAL);
}

BinaryExpr::BinaryExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : Expression(type, dataKind, sizeType) {
  operandCount = 2;
  setRegisterKind(REGISTER_KIND_GENERAL);
}

BinaryFloatExpr::BinaryFloatExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : BinaryExpr(type, dataKind, sizeType) {}

ConstantBaseExpr::ConstantBaseExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : Expression(type, dataKind, sizeType) {
  flags |= NodeFlag::CONSTANT;
}

ConstantExpr::ConstantExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : ConstantBaseExpr(type, dataKind, sizeType) {}

LoadExpr::LoadExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : Expression(type, dataKind, sizeType) {
  flags |= NodeFlag::LOAD;
  schedulingClass = 6;
  operandCount = 1;
  immediateCount = 1;
  setRegisterKindFromDataKind();
}

std::uint64_t LoadExpr::possibleBitsMask(const AbstractOperation* load) {
  constexpr std::uint32_t UNSIGNED = 1;
  // The width is 8 shifted left by sizeType: size 0 shifts by 24 and leaves 0xFF, size 1 leaves
  // 0xFFFF, size 2 leaves all 32 bits. The limit of 2 keeps the shift count from wrapping below
  // zero.
  if (load->dataKind == UNSIGNED && load->sizeType <= 2) return 0xFFFFFFFFull >> (32 - 8 * (1u << load->sizeType));
  return ~std::uint64_t{0};
}

MultiResultExpr::MultiResultExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType,
                                 std::uint32_t resultCount)
    : Expression(type, dataKind, sizeType), results{} {
  // The parameter hides the member of the same name, so the qualifier is needed.
  this->resultCount = resultCount;
  flags |= NodeFlag::MULTI_RESULT;
}

// The index must be below MAX_RESULTS; a slot is null until its result node is stored.
MultiResultNodeExpr* MultiResultExpr::getResult(unsigned int index) { return results[index]; }

bool Expression::isShareableType(std::uint32_t type) { return isShareableExpressionType(type); }
