#pragma once

// Switches of the subject debug manager that other parts read. Each holds its
// compiled-in value until the configuration sets it.

// The subject debug stub, and whether it follows forked children. This translator has no
// stub: the debug manager refuses to start with it on.
extern bool ENABLE_GDB_STUB;
extern bool GDB_STUB_FOLLOW_FORK;
// Off: the translator writes no core file of its own when a fatal signal ends it.
extern bool ALLOW_NATIVE_COREDUMPS;
