#pragma once

// Switches of the subject debug manager that other parts read. Each holds its
// compiled-in value until the configuration sets it.

// The subject debug stub, and whether it follows forked children.
extern bool ENABLE_GDB_STUB;
extern bool GDB_STUB_FOLLOW_FORK;
