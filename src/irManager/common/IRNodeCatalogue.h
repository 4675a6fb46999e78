#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "irManager/common-autogen/IRNodeClasses.h"

// What the catalogue says of a class's extras.
namespace NodeExtra {
constexpr std::uint32_t FP = 1u << 0;
constexpr std::uint32_t VEC = 1u << 1;
constexpr std::uint32_t FAULT = 1u << 2;
constexpr std::uint32_t STORE = 1u << 3;
constexpr std::uint32_t LOAD = 1u << 4;
constexpr std::uint32_t LIST = 1u << 5;
constexpr std::uint32_t LIVE = 1u << 6;
constexpr std::uint32_t ROOT = 1u << 7;
constexpr std::uint32_t CONSTANT = 1u << 8;
constexpr std::uint32_t NARROW = 1u << 9;
constexpr std::uint32_t PRUNE = 1u << 10;
constexpr std::uint32_t OFFSET = 1u << 11;
constexpr std::uint32_t FORWARD = 1u << 12;
constexpr std::uint32_t SOURCEKIND = 1u << 13;
constexpr std::uint32_t SOURCESIZE = 1u << 14;
}  // namespace NodeExtra

// One class of the node catalogue.
struct IRNodeClassRow {
  const char* name;
  const char* base;
  std::uint32_t type;
  std::uint32_t dataKind;
  std::uint32_t sizeType;
  std::uint32_t operands;
  std::uint32_t immediates;
  NodeLookup lookup;
  std::uint32_t registerKind;
  std::uint32_t extras;
  PossibleBitsRule mask;
  std::uint32_t schedulingClass;
  const std::type_info* classType;
};

extern const IRNodeClassRow IR_NODE_CLASSES[];
extern const std::size_t IR_NODE_CLASS_COUNT;

// The catalogue row of node's class, or null for a class the catalogue does not hold.
const IRNodeClassRow* findNodeClassRow(const AbstractOperation* node);
