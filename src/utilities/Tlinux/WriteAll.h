#pragma once

#include <cstddef>

// Writes all of length bytes to a descriptor, going on after a partial write and after an
// interruption; stops at the first failure (or at a write that takes nothing). One system
// call per piece and nothing else: safe inside a signal handler.
void writeAll(int fd, const char* text, std::size_t length);
