#pragma once

#include <cstdint>

#include "irManager/common/AbstractOperation.h"

// A node that consumes values into a destination: a register definition, a store, a
// barrier. Its first class words are the link to an earlier definition of the same
// register that still has to be stored, and the word after it.
class ResultDestination : public AbstractOperation {
 public:
  ResultDestination(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);

  virtual void setDefinitionExpr(Expression* value);
  virtual Expression* getDefinitionExpr();
  // The subject register (a RegisterID number) a register definition writes.
  virtual std::uint32_t getRegID();
  // What a chained destination with the chained-hook flag stands for; nothing by default.
  virtual ResultDestination* getChainedTarget();

  // The destination linked after this one, or this one when there is none.
  static ResultDestination* getChainedDestination(ResultDestination* node);

  ResultDestination* chainLink;
  void* chainWord;
};

// Subject memory stores: the store flag, scheduling class 6, register kind from the data
// kind, result count 0.
class StoreDest : public ResultDestination {
 public:
  StoreDest(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
};
