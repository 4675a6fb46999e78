#pragma once

#include <cstddef>

class ThreadContext;

// The path translation of /proc paths: a subject path naming a /proc entry that the
// process emulation answers itself is rewritten; any other is copied unchanged. Copies
// in to out (at most size bytes, strncpy rules) and answers the kind of path it saw:
// PROC_PATH_UNCHANGED for a path copied as it is.
constexpr int PROC_PATH_UNCHANGED = 3;
int transformProcPath(ThreadContext* context, const char* in, char* out, std::size_t size, int extra);
