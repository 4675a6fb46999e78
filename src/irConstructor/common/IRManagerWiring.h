#pragma once

// Fills in the links of the IR floor that the IR construction serves: the x87 precision of
// the initial compatibility tag and the builders of the rewrites. The translator's wiring runs
// it at start-up; test programs run it with theirs (tests/support/WiredIRConstruction.cpp).
void wireIRManagerLinks();
