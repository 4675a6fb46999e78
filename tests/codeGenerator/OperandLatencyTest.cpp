/*
 * Builds one producer node per table row, gives it the consumer the row asks for, and compares
 * getOperandLatency with the expected number. The same producer scores differently depending on
 * whether it has no consumer, is stored as a value or serves as an address, so rows for one type
 * are best read together.
 */
#include <gtest/gtest.h>

#include "IRTestNodes.h"
#include "codeGenerator/common/OperandLatency.h"

namespace {

// A node of any ExpressionType with the flags a case needs.
class TypedNode : public Expression {
 public:
  TypedNode(std::uint32_t type, std::uint32_t kind, std::uint64_t flagBits) : Expression(type, 2, 2) {
    setRegisterKind(kind);
    flags |= flagBits;
  }
};

struct LatencyCase {
  const char* what;
  std::uint32_t type;
  std::uint32_t kind;
  std::uint64_t flags;
  int consumer;  // 0 none, 1 a plain user, 2 a load of it, 3 a store of it as value, 4 a store at it
  std::uint16_t latency;
};

const LatencyCase CASES[] = {
    {"a divide alone", 70, REGISTER_KIND_GENERAL, 0, 0, 40},
    {"a divide stored", 70, REGISTER_KIND_GENERAL, 0, 3, 3},
    {"a divide as a base", 70, REGISTER_KIND_GENERAL, 0, 4, 1},
    {"a square root alone", 80, REGISTER_KIND_FLOAT, 0, 0, 40},
    {"a multiply alone", 135, REGISTER_KIND_GENERAL, 0, 0, 16},
    {"a multiply loaded from", 135, REGISTER_KIND_GENERAL, 0, 2, 18},
    {"a register read alone", 366, REGISTER_KIND_GENERAL, 0, 0, 0},
    {"a register read used", 366, REGISTER_KIND_GENERAL, 0, 1, 0},
    {"a register read stored", 366, REGISTER_KIND_GENERAL, 0, 3, 2},
    {"a split-load park", 368, REGISTER_KIND_GENERAL, 0, 2, 11},
    {"a split-load park alone", 368, REGISTER_KIND_GENERAL, 0, 0, 11},
    {"a floating-point value alone", 20, REGISTER_KIND_FLOAT, 0, 0, 6},
    {"a floating-point value used", 20, REGISTER_KIND_FLOAT, 0, 1, 1},
    {"a load used", 89, REGISTER_KIND_GENERAL, NodeFlag::LOAD, 1, 2},
    {"a load stored", 89, REGISTER_KIND_GENERAL, NodeFlag::LOAD, 3, 4},
    {"a load alone", 89, REGISTER_KIND_GENERAL, NodeFlag::LOAD, 0, 1},
};

TEST(OperandLatencyTest, followsTheProducerAndWhatTheConsumerDoesWithIt) {
  IRTestContext test;
  for (const LatencyCase& c : CASES) {
    auto* producer = constructNode<TypedNode>(test.ir()->allocateNode(), c.type, c.kind, c.flags);
    Expression* other = makeLeaf(test.ir());
    // Stays null for code 0, so the "alone" rows also check that getOperandLatency accepts a
    // missing consumer.
    TypedNode* consumer = nullptr;
    if (c.consumer != 0) {
      // Codes 3 and 4 build the same store node and differ just in which operand the producer
      // becomes.
      const bool store = c.consumer >= 3;
      consumer = constructNode<TypedNode>(test.ir()->allocateNode(), store ? 166u : c.consumer == 2 ? 89u : 0u,
                                          REGISTER_KIND_GENERAL,
                                          store ? NodeFlag::STORE : c.consumer == 2 ? NodeFlag::LOAD : 0);
      consumer->operandCount = 2;
      // Operand 0 is the address and operand 1 the stored value. Code 3 therefore puts the
      // producer second, and the other codes put it first: a divide costs 3 as the stored value
      // but 1 as the base.
      consumer->operands[0] = c.consumer == 3 ? other : producer;
      consumer->operands[1] = c.consumer == 3 ? producer : other;
    }
    EXPECT_EQ(getOperandLatency(producer, consumer), c.latency) << c.what;
  }
}

}  // namespace
