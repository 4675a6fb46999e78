#pragma once

// The code generator's links filled in: the node generators registered, the run-time
// routines and glue entries its exits call or branch to, and what it asks of the blocks,
// the switches and the IR construction on other floors. Part of the translator's wiring;
// the back end's tests call it too.
void wireCodeGeneration();
