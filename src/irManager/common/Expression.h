#pragma once

#include <cstdint>

#include "irManager/common/AbstractOperation.h"

// A node that produces a value: result count 1, possible-bits mask all ones.
class Expression : public AbstractOperation {
 public:
  Expression(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);

  // The subject register (a RegisterID number) a register read reads.
  virtual std::uint32_t getRegID();

  // False for the ExpressionTypes whose nodes never enter the sharing table.
  static bool isShareableType(std::uint32_t type);
};

// The intermediate bases: one or two operands, no immediate, register kind general.
class UnaryExpr : public Expression {
 public:
  UnaryExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
};

class BinaryExpr : public Expression {
 public:
  BinaryExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
};

class BinaryFloatExpr : public BinaryExpr {
 public:
  BinaryFloatExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
};

// Constants: no operands, the constant flag.
class ConstantBaseExpr : public Expression {
 public:
  ConstantBaseExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
};

class ConstantExpr : public ConstantBaseExpr {
 public:
  ConstantExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
};

// Subject memory loads: the load flag, one operand (the address) and the displacement in
// immediate 0; the register kind follows the data kind.
class LoadExpr : public Expression {
 public:
  LoadExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);

  // The bits a load's value can have set.
  static std::uint64_t possibleBitsMask(const AbstractOperation* load);
};

// A node with several results, each taken through a result node (MultiResultNodeExpr) made
// beside it; the result nodes are kept in result order in its class words.
class MultiResultExpr : public Expression {
 public:
  static constexpr std::uint32_t MAX_RESULTS = 5;

  MultiResultExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType, std::uint32_t results);

  MultiResultNodeExpr* getResult(unsigned int index) override;

  MultiResultNodeExpr* results[MAX_RESULTS];
};

// The multi-result bases of the catalogue: two, three, four and five results.
class TwoResultExpr : public MultiResultExpr {
 public:
  TwoResultExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
      : MultiResultExpr(type, dataKind, sizeType, 2) {}
};

class ThreeResultExpr : public MultiResultExpr {
 public:
  ThreeResultExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
      : MultiResultExpr(type, dataKind, sizeType, 3) {}
};

class FourResultExpr : public MultiResultExpr {
 public:
  FourResultExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
      : MultiResultExpr(type, dataKind, sizeType, 4) {}
};

class FiveResultExpr : public MultiResultExpr {
 public:
  FiveResultExpr(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
      : MultiResultExpr(type, dataKind, sizeType, 5) {}
};
