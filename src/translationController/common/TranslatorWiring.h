#pragma once

// The translator's wiring: every links table of the program filled in, in one order, in
// TranslatorWiring.cpp, where a reader finds where each call that goes up a floor (or that
// a test replaces) leads. The program's entry runs it first; test programs of the whole
// translator run it as they start (tests/support/WiredTranslator.cpp) and may then replace
// any link.
void wireTranslator();
