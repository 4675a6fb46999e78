// Test programs of the IR construction run with the IR's links to the x86 facts (the x87
// precision of the initial tag, the width of a subject register), as the translator's wiring
// (TranslatorWiring.cpp) gives them.
#include "irConstructor/Sx86/X86IRFactsWiring.h"

namespace {

const bool wired = (wireX86IRFacts(), true);

}  // namespace
