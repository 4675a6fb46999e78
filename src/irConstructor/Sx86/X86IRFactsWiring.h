#pragma once

// Fills in the links of the IR floor that the x86 side serves: the x87 precision of the
// initial compatibility tag and the width of a subject register. The translator's wiring runs
// it at start-up; test programs run it with theirs (tests/support/WiredIRConstruction.cpp).
void wireX86IRFacts();
