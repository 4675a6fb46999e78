// Test programs of the IR construction run with the IR's links to it (the x87 precision of
// the initial tag, the rewrites' builders), as the translator's wiring
// (TranslatorWiring.cpp) gives them.
#include "irConstructor/common/IRManagerWiring.h"

namespace {

const bool wired = (wireIRManagerLinks(), true);

}  // namespace
