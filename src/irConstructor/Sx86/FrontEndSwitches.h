#pragma once

// Switches of the x86 IR front end that other parts read. Each holds its compiled-in
// value until the configuration sets it.

// Load/store aliasing analysis: on when any of the five refinements below is on.
extern bool LOAD_STORE_ALIASING;
extern bool LOAD_STORE_COMPLEX_ALIASING;
extern bool LOAD_STORE_ALIASING_LAL;
extern bool LOAD_STORE_ALIASING_LAS;
extern bool LOAD_STORE_ALIASING_SAL;
extern bool LOAD_STORE_ALIASING_SAS;
// Blocks may continue across unconditional branches.
extern bool FE_EXTENDED_BLOCK;
