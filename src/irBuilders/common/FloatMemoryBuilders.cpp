// Floating-point loads and stores of subject memory in big-endian run mode: the
// floating-point unit has no byte-reversed access, so a load gets a plain twin of the same
// bytes and a store of a value straight from such a load writes the twin's bytes back.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/NodeConstruction.h"

namespace {

constexpr std::uint32_t BYTE_REVERSED_FLOAT_LOAD = 156;

// `load` builds the byte-reversed load or finds the value by forwarding; a new load gets
// its twin.
template <class Twin, class Load>
Expression* loadWithTwin(IR* ir, Load load, Expression* address, std::int32_t displacement, bool mayFault) {
  const std::int32_t listed = ir->loadStores.count;
  Expression* loaded = load(ir, address, displacement, mayFault);
  const bool fresh = loaded->expressionType == BYTE_REVERSED_FLOAT_LOAD && ir->loadStores.count > listed;
  if (!fresh) return loaded;
  Expression* const operands[] = {address};
  const std::uint32_t immediates[] = {static_cast<std::uint32_t>(displacement)};
  buildLoad<Twin>(ir, operands, immediates, mayFault);
  return loaded;
}

// Data kinds of the float loads.
constexpr std::uint32_t SINGLE_KIND = 3, DOUBLE_KIND = 4;

// The plain twin right after a byte-reversed load of value's kind, or null; only a value
// loaded in the store's own format has the bytes the store writes.
Expression* twinOf(IR* ir, const Expression* value, std::uint32_t storedKind) {
  if (value->expressionType != BYTE_REVERSED_FLOAT_LOAD || value->dataKind != storedKind) return nullptr;
  const std::int32_t next = value->loadStoreIndex + 1;
  if (value->loadStoreIndex < 0 || next >= ir->loadStores.count) return nullptr;
  AbstractOperation* twin = ir->loadStores.items[next];
  if (twin == nullptr || twin->expressionType != LoadDoubleExpr::TYPE || twin->dataKind != value->dataKind)
    return nullptr;
  return static_cast<Expression*>(twin);
}

}  // namespace

Expression* GenericExpressionInterface::createDoubleLoad(IR* ir, Expression* address, std::int32_t displacement,
                                                         bool mayFault) {
  return loadWithTwin<LoadDoubleExpr>(ir, &createLoadDoubleByteReversedExpr, address, displacement, mayFault);
}

Expression* GenericExpressionInterface::createSingleLoad(IR* ir, Expression* address, std::int32_t displacement,
                                                         bool mayFault) {
  return loadWithTwin<LoadSingleExpr>(ir, &createLoadSingleByteReversedExpr, address, displacement, mayFault);
}

ResultDestination* GenericExpressionInterface::createDoubleStore(IR* ir, Expression* address,
                                                                 std::int32_t displacement, Expression* value,
                                                                 bool mayFault) {
  if (Expression* twin = twinOf(ir, value, DOUBLE_KIND))
    return createStoreDoubleDest(ir, address, displacement, twin, mayFault);
  return createStoreDoubleByteReversedDest(ir, address, displacement, value, mayFault);
}

ResultDestination* GenericExpressionInterface::createSingleStore(IR* ir, Expression* address,
                                                                 std::int32_t displacement, Expression* value,
                                                                 bool mayFault) {
  if (Expression* twin = twinOf(ir, value, SINGLE_KIND))
    return createStoreSingleDest(ir, address, displacement, twin, mayFault);
  return createStoreSingleByteReversedDest(ir, address, displacement, value, mayFault);
}
