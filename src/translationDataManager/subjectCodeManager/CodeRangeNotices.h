#pragma once

#include <cstdint>

class BaseThreadContext;

// The code manager's side of the subject memory manager's links: what it is told of
// mappings, and the closing of the volatile partitions' write windows. Each takes the
// code-manager lock itself (a thread that must wait for it gives up its partition); with
// no code manager they do nothing.
void codeRangeMapped(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, bool writable,
                     bool lockHeld);
void codeRangeGone(BaseThreadContext* context, std::uint64_t start, std::uint64_t length);
void closeVolatileWindows();
