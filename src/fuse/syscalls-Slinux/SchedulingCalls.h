#pragma once

#include <cstdint>

class ThreadContext;

// The machine's configured processors, asked of the C library once per process and kept
// with the process-emulation object.
std::uint32_t configuredProcessorCount();

// Before the subject takes CPU placement or the scheduling policy of a process into its
// own hands: for this process (pid 0, its own id or one of its threads) the process leaves
// the CPU-binding memory-consistency modes (exclusive and affinity) for good; another
// translated process is asked, through the daemon, to leave them. False only when the
// daemon refuses; init and ids that name no process answer true.
bool prepareSchedulingChange(ThreadContext* context, std::int32_t pid);
