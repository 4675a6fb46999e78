#pragma once

struct GenerationOptions;

// The translation options the partition-manager mode asks for while the fully precise
// mechanism is active, applied after the switches set them before every translation. Mode 1
// (faults of handlers other than SIGSEGV and SIGBUS) turns off dead-code elimination and
// turns on the block fault maps and explicit divide checks; mode 63 also keeps every
// subject instruction's state exact at its fault points: no aliasing of stores past loads
// or stores, register maps, fault points, precise atomic sequences (kept on for later
// translations), register writes and flags made in order with the memory accesses, marked
// SIMD faults and precise exits. Other modes change nothing. The two integer-division
// switches of the front end are changed themselves, for the rest of the process.
void applyPreciseGenerationOptions(GenerationOptions* options, bool groupBlock);
