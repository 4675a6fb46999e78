// The classes rewriting always removes before code generation, the 64-bit classes that no
// builder or rewrite makes, and the classes whose code the back end has never had: reaching
// their code is an internal error, reported with the class's generate as the function and
// emitting nothing.
#include <string>

#include "codeGenerator/Tppc/NodeGenerates.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

constexpr char NODE_GENERATES[] = "src/codeGenerator/Tppc/nodeGenerates";
constexpr char NODE_GENERATES_64[] = "src/codeGenerator/Tppc/nodeGenerates64";

template <class Node, const char* Site>
void reportUnimplemented(AbstractOperation*) {
  static const std::string function = std::string("virtual void ") + Node::NAME + "::generate()";
  reportFromSite(ReportSite{REPORT_INTERNAL_ERROR, Site, function.c_str(), __LINE__},
                 "Reached an unimplemented generate.");
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/UnimplementedGeneratesTable.inc"
