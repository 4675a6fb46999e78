// The node classes that must not reach code generation report it and emit nothing; a class
// without code of its own reports through the base generate.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NodeGeneratorHarness.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/Report.h"
#include "utilities/common/ScopedLink.h"

using namespace nodegentest;

namespace {

// What the last report said, taken by a sink that returns.
struct Reported {
  ReportFlag flag;
  std::string file, function, message;
};
// Kept at namespace scope because the sink is a plain function pointer with no argument through
// which a test could pass its own storage.
Reported reported;

// Leaves the line number out of the record, so the expectations do not depend on where in its
// source a report stands.
void recordReport(ReportFlag flag, const char* file, const char* function, unsigned int, const char* format,
                  va_list args) {
  char message[256];
  std::vsnprintf(message, sizeof message, format, args);
  // The strings copy their text, which matters for message, a local array that is gone once the
  // sink returns.
  reported = {flag, file, function, message};
}

// Prints the site and the message, then lets the translator's sink end the process.
void printReport(ReportFlag flag, const char* file, const char* function, unsigned int line, const char* format,
                 va_list args) {
  va_list again;
  // Formatting the message uses up args, so the copy for the second sink has to be made first.
  va_copy(again, args);
  char message[256];
  std::vsnprintf(message, sizeof message, format, args);
  // The bars separate the three parts, and the death tests match them as escaped bars in their
  // patterns.
  std::fprintf(stderr, "%s|%s|%s\n", file, function, message);
  reportToTranslatorLog(flag, file, function, line, format, again);
  va_end(again);
}

class UnimplementedGeneratorsTest : public NodeGeneratorTest {};

TEST_F(UnimplementedGeneratorsTest, TheClassesWithoutCodeReportTheirGenerateAndSiteAndEmitNothing) {
  // Because this sink returns, generate runs on after its report, which lets the test see that no
  // words follow. The link is shared by all tests and is put back when the scope ends.
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
  struct Case {
    Maker make;
    const char* name;
    // The file as the report names it, a path without an extension.
    const char* site;
  };
  const char* const rewritten = "src/codeGenerator/Tppc/nodeGenerates";
  const char* const wide = "src/codeGenerator/Tppc/nodeGenerates64";
  const Case cases[] = {
      {maker<LtSigned32Expr>, "LtSigned32Expr", rewritten},
      {maker<LtUnsigned32Expr>, "LtUnsigned32Expr", rewritten},
      {maker<LtSigned32ImmExpr>, "LtSigned32ImmExpr", rewritten},
      {maker<LtUnsigned32ImmExpr>, "LtUnsigned32ImmExpr", rewritten},
      {maker<LeSigned32Expr>, "LeSigned32Expr", rewritten},
      {maker<LeUnsigned32Expr>, "LeUnsigned32Expr", rewritten},
      {maker<LeSigned32ImmExpr>, "LeSigned32ImmExpr", rewritten},
      {maker<LeUnsigned32ImmExpr>, "LeUnsigned32ImmExpr", rewritten},
      {maker<GtSigned32ImmExpr>, "GtSigned32ImmExpr", rewritten},
      {maker<GtUnsigned32ImmExpr>, "GtUnsigned32ImmExpr", rewritten},
      {maker<GeSigned32ImmExpr>, "GeSigned32ImmExpr", rewritten},
      {maker<GeUnsigned32ImmExpr>, "GeUnsigned32ImmExpr", rewritten},
      {maker<Ne32Expr>, "Ne32Expr", rewritten},
      {maker<Ne32ImmExpr>, "Ne32ImmExpr", rewritten},
      {maker<RecipDoubleExpr>, "RecipDoubleExpr", rewritten},
      {maker<ModSigned64Expr>, "ModSigned64Expr", wide},
      {maker<ModUnsigned64Expr>, "ModUnsigned64Expr", wide},
      {maker<ByteSwap64Expr>, "ByteSwap64Expr", wide},
      {maker<Sub64ImmExpr>, "Sub64ImmExpr", wide},
      {maker<Mul64ImmExpr>, "Mul64ImmExpr", wide},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so a class that reports nothing cannot pass on what the previous row
    // left behind.
    reported = Reported();
    // Generation happens inside wordsOf, so this line must come before the checks of reported. The
    // list supplies an immediate, which the Imm classes take.
    EXPECT_TRUE(wordsOf(make(c.make, {1})).empty()) << c.name;
    EXPECT_EQ(reported.flag, REPORT_INTERNAL_ERROR) << c.name;
    EXPECT_EQ(reported.file, c.site) << c.name;
    // The class name in the signature, as in "virtual void Ne32Expr::generate()", shows that the
    // class has its own generate and did not fall back to the base one.
    EXPECT_EQ(reported.function, std::string("virtual void ") + c.name + "::generate()");
    EXPECT_EQ(reported.message, "Reached an unimplemented generate.") << c.name;
  }
}

TEST_F(UnimplementedGeneratorsTest, ReachingTheirCodeEndsTheProcess) {
  // The sink is assigned without a ScopedLink because the statement runs in the death test's child
  // process, and the parent's link stays as it was.
  EXPECT_DEATH(
      {
        ErrorManagerLinks::reportSink = &printReport;
        make<LtUnsigned32Expr>({})->generate();
      },
      "src/codeGenerator/Tppc/nodeGenerates\\|virtual void LtUnsigned32Expr::generate\\(\\)\\|Reached an "
      "unimplemented generate\\.");
  // Repeats the check for a class whose generate reports from the other source path.
  EXPECT_DEATH(
      {
        ErrorManagerLinks::reportSink = &printReport;
        make<ByteSwap64Expr>({})->generate();
      },
      "src/codeGenerator/Tppc/nodeGenerates64\\|virtual void ByteSwap64Expr::generate\\(\\)\\|Reached an "
      "unimplemented generate\\.");
}

TEST_F(UnimplementedGeneratorsTest, AClassWithoutCodeReportsThroughTheBaseGenerate) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
  // The first argument is the expression type, and the base generate's message must repeat it:
  // 4242 comes back in "called for ExpressionType 4242".
  auto* constant = new (ir()->allocateNode()) ConstantExpr(4242, 2, 2);
  reported = Reported();
  // Called directly on the node, so emitted() below shows whether the base generate planted
  // anything itself.
  constant->generate();
  EXPECT_EQ(reported.message, "called for ExpressionType 4242");
  EXPECT_EQ(reported.flag, REPORT_INTERNAL_ERROR);
  EXPECT_TRUE(emitted().empty());
}

}  // namespace
