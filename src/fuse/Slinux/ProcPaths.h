#pragma once

#include <cstddef>

// The /proc path rewriter: a target path naming a /proc entry that the process emulation
// answers itself is rewritten into out (size bytes); any other is copied unchanged,
// bounded and terminated, and answered PROC_PATH_UNCHANGED, the answer of a path that
// nothing special serves.
constexpr int PROC_PATH_UNCHANGED = 3;
int rewriteProcPath(const char* path, char* out, std::size_t size, int extra);

// The process a /proc path component names: "self" (this process) or a decimal id of at
// most 0x7FFFFFFF, followed by "/" or the end; *end (when given) is moved to what follows.
// -1 for anything else.
int parseProcPid(const char* component, const char** end);
