#pragma once

// Switches of the PowerPC back end that other parts read. Each holds its compiled-in
// value until the configuration (or the platform probe) sets it.

// The host has AltiVec; set by the platform probe.
extern bool BE_TARSEL_VMX;
