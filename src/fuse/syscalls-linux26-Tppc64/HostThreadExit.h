#pragma once

#include <cstdint>

// The end of a host thread that runs on a stack of its own making (a memory-sharing child
// made with a raw clone): unmaps [stackBase, stackBase + stackSize) and ends the thread
// (exit) or, with wholeProcess, every thread of the process (exit_group) with the status,
// using no stack after the unmap.
[[noreturn]] void unmapOwnStackAndExit(std::uint64_t stackBase, std::uint64_t stackSize, bool wholeProcess, int status);
