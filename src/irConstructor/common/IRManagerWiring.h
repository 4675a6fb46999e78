#pragma once

// Fills in the links of the IR floor that the IR construction serves: the x87 precision of
// the initial compatibility tag and the builders of the rewrites. Run at start-up; tests
// that rewrite call it themselves.
void wireIRManagerLinks();
