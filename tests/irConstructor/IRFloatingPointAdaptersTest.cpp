#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "irConstructor/Sx86/IRFloatingPointAdapters.h"

// The IR model's node, for the recording builders of this test.
class IRExpression {
 public:
  std::string text;
};

namespace {

// Builders that record which node they built of which operands.
class RecordingBuilders : public IRFloatingPointBuilders {
 public:
#define RECORD_EXTENDED(name) \
  IRExpression* name(IRExpression* a, IRExpression* b) override { return record(#name, a, b, -1); }
#define RECORD_OPTION(name) \
  IRExpression* name(IRExpression* a, IRExpression* b, int option) override { return record(#name, a, b, option); }
  RECORD_EXTENDED(AddExtendedExpr)
  RECORD_OPTION(AddDoubleExpr)
  RECORD_OPTION(AddSingleExpr)
  RECORD_EXTENDED(SubExtendedExpr)
  RECORD_OPTION(SubDoubleExpr)
  RECORD_OPTION(SubSingleExpr)
  RECORD_EXTENDED(MulExtendedExpr)
  RECORD_OPTION(MulDoubleExpr)
  RECORD_OPTION(MulSingleExpr)
  RECORD_EXTENDED(DivExtendedExpr)
  RECORD_OPTION(DivDoubleExpr)
  RECORD_OPTION(DivSingleExpr)
#undef RECORD_EXTENDED
#undef RECORD_OPTION

  std::vector<IRExpression*> nodes;

 private:
  IRExpression* record(const char* name, IRExpression* a, IRExpression* b, int option) {
    std::string text = std::string(name) + "(" + a->text + "," + b->text;
    if (option >= 0) text += "," + std::to_string(option);
    nodes.push_back(new IRExpression{text + ")"});
    return nodes.back();
  }

 public:
  ~RecordingBuilders() override {
    for (IRExpression* node : nodes) delete node;
  }
};

typedef IRExpression* (*Adapter)(IRFloatingPointBuilders*, FpPrecisionCode, IRExpression*, IRExpression*);

TEST(IRFloatingPointAdapters, thePrecisionCodeChoosesTheNode) {
  struct Operation {
    Adapter adapter;
    const char* name;
  } operations[] = {{adaptFpAdd, "Add"}, {adaptFpSubtract, "Sub"}, {adaptFpMultiply, "Mul"}, {adaptFpDivide, "Div"}};
  struct Precision {
    FpPrecisionCode code;
    const char* node;
    const char* option;
  } precisions[] = {{5, "Extended", ""}, {4, "Double", ",0"}, {0, "Single", ",0"}, {1, "Single", ",0"},
                    {2, "Single", ",0"}, {3, "Single", ",0"}, {6, "Single", ",0"}};
  IRExpression a{"a"}, b{"b"};
  for (const Operation& operation : operations) {
    for (const Precision& precision : precisions) {
      RecordingBuilders builders;
      std::string prefix = std::string(operation.name) + precision.node + "Expr(";
      IRExpression* forward = operation.adapter(&builders, precision.code, &a, &b);
      IRExpression* swapped = operation.adapter(&builders, precision.code, &b, &a);
      EXPECT_EQ(forward->text, prefix + "a,b" + precision.option + ")");
      EXPECT_EQ(swapped->text, prefix + "b,a" + precision.option + ")");
      EXPECT_EQ(builders.nodes.size(), 2u);
    }
  }
}

}  // namespace
