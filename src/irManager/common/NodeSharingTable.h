#pragma once

#include <cstdint>

class AbstractOperation;
class Expression;

// The table of shared nodes of one translation: open addressing over node pointers, keyed
// by ExpressionType, data kind, size code, operands (by identity) and immediates. It stays
// at most seven eighths full and doubles when it would pass that. Capacity and count are
// 32 bits wide, so growth goes on past 32768 entries.
class NodeSharingTable {
 public:
  static constexpr std::uint32_t INITIAL_CAPACITY = 128;
  static constexpr std::uint8_t INITIAL_EXPONENT = 7;

  NodeSharingTable();
  ~NodeSharingTable();
  NodeSharingTable(const NodeSharingTable&) = delete;
  NodeSharingTable& operator=(const NodeSharingTable&) = delete;

  Expression* find(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType, std::uint32_t operandCount,
                   Expression* const* operands, std::uint32_t immediateCount, const std::uint32_t* immediates) const;
  // The two-operand lookup of the builders.
  Expression* find(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType, Expression* left,
                   Expression* right) const;
  void insert(AbstractOperation* node);
  void clear();

  std::uint32_t hashNode(const AbstractOperation* node) const;
  std::uint32_t hashKey(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType,
                        std::uint32_t operandCount, Expression* const* operands, std::uint32_t immediateCount,
                        const std::uint32_t* immediates) const;
  static bool matches(const AbstractOperation* node, std::uint32_t type, std::uint32_t dataKind,
                      std::uint32_t sizeType, std::uint32_t operandCount, Expression* const* operands,
                      std::uint32_t immediateCount, const std::uint32_t* immediates);

  AbstractOperation** entries;
  std::uint32_t capacity;
  std::uint32_t count;
  std::uint32_t mask;
  std::uint8_t exponent;

 private:
  void grow();
  void place(AbstractOperation* node);
};
