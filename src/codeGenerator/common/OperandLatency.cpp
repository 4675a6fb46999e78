/*
 * Estimates how many cycles a value needs before it can be used, from the producer's expression
 * type and result kind and from how the consumer reads it. A null consumer gets a general figure,
 * as high as 40 for square roots and divisions.
 */
#include "codeGenerator/common/OperandLatency.h"

#include "irManager/common/Expression.h"

namespace {

constexpr std::uint32_t FLOAT_LOAD_PARK = 368;
constexpr std::uint32_t REGISTER_READ = 366;
constexpr std::uint32_t REGISTER_WRITE = 363;
constexpr std::uint32_t MULTIPLY_32 = 135;
constexpr std::uint32_t SQUARE_ROOT = 80;
constexpr std::uint32_t FLOAT_DIVIDE = 71;
constexpr std::uint32_t INTEGER_DIVIDE = 70;

}  // namespace

std::uint16_t getOperandLatency(const AbstractOperation* producer, const AbstractOperation* consumer) {
  const std::uint32_t type = producer->expressionType & 0xFFFF;
  if (type == FLOAT_LOAD_PARK) return 11;
  const std::uint16_t base = type == REGISTER_READ || type == REGISTER_WRITE ? 0 : type == MULTIPLY_32 ? 16 : 1;
  const bool floating = producer->registerKind() == REGISTER_KIND_FLOAT;
  if (consumer == nullptr) {
    if (type == SQUARE_ROOT || type == FLOAT_DIVIDE || type == INTEGER_DIVIDE) return 40;
    return floating ? 6 : base;
  }
  const std::uint16_t latency = floating ? 1 : producer->hasFlag(NodeFlag::LOAD) ? 2 : base;
  // Feeding a load costs two more cycles, so a non-floating load feeding another gives 2 + 2 = 4;
  // a store pays this for its operand 1.
  if (consumer->hasFlag(NodeFlag::LOAD)) return latency + 2;
  if (consumer->hasFlag(NodeFlag::STORE) && consumer->operandCount >= 2 &&
      static_cast<const AbstractOperation*>(consumer->operands[1]) == producer)
    return latency + 2;
  return latency;
}
