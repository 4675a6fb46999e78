#pragma once

#include <cstddef>
#include <cstdint>

class ThreadContext;

// What the front end asks of the floors above it (the thread's block store): the
// translator's wiring fills it in; until then packed code takes heap storage. Tests
// replace it (ScopedLink).
namespace FrontEndLinks {
// Storage of `bytes` bytes for a block's packed subject code, from the thread's block store.
extern std::uint8_t* (*codeStorage)(ThreadContext* context, std::size_t bytes);
}  // namespace FrontEndLinks
