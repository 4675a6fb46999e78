// Test programs of the translator's libraries run with the translator's roads: its wiring
// fills every links table as the program's start-up does, before any test runs (during
// static initialisation, so that fixtures built then see them too). Tests replace links
// on top of it.
#include "translationController/common/TranslatorWiring.h"

namespace {

const bool wired = (wireTranslator(), true);

}  // namespace
