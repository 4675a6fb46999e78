// The classes rewriting always removes before code generation, and the 64-bit classes that
// no builder or rewrite makes: reaching their code is an internal error, reported with the
// class's generate as the function and emitting nothing.
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

constexpr const char* NODE_GENERATES = "src/codeGenerator/Tppc/nodeGenerates";
constexpr const char* NODE_GENERATES_64 = "src/codeGenerator/Tppc/nodeGenerates64";

#define UNIMPLEMENTED(Class, site) \
  {&typeid(Class), [](AbstractOperation*) { \
     reportFromSite(ReportSite{REPORT_INTERNAL_ERROR, site, "virtual void " #Class "::generate()", __LINE__}, \
                    "Reached an unimplemented generate."); \
   }}

const NodeGenerateEntry UNIMPLEMENTED_GENERATORS[] = {
    UNIMPLEMENTED(LtSigned32Expr, NODE_GENERATES),
    UNIMPLEMENTED(LtUnsigned32Expr, NODE_GENERATES),
    UNIMPLEMENTED(LtSigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(LtUnsigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(LeSigned32Expr, NODE_GENERATES),
    UNIMPLEMENTED(LeUnsigned32Expr, NODE_GENERATES),
    UNIMPLEMENTED(LeSigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(LeUnsigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(GtSigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(GtUnsigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(GeSigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(GeUnsigned32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(Ne32Expr, NODE_GENERATES),
    UNIMPLEMENTED(Ne32ImmExpr, NODE_GENERATES),
    UNIMPLEMENTED(RecipDoubleExpr, NODE_GENERATES),
    UNIMPLEMENTED(ModSigned64Expr, NODE_GENERATES_64),
    UNIMPLEMENTED(ModUnsigned64Expr, NODE_GENERATES_64),
    UNIMPLEMENTED(ByteSwap64Expr, NODE_GENERATES_64),
    UNIMPLEMENTED(Sub64ImmExpr, NODE_GENERATES_64),
    UNIMPLEMENTED(Mul64ImmExpr, NODE_GENERATES_64),
};

#undef UNIMPLEMENTED

}  // namespace

void registerUnimplementedGenerates() { registerGenerateEntries(UNIMPLEMENTED_GENERATORS); }
