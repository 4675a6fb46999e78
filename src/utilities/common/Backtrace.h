#pragma once

// Where printBacktrace writes: a printf-shaped function.
typedef int (*BacktraceSink)(const char* format, ...);

// Prints the host call stack of the calling thread through sink, one line per frame:
// "[ frame (object) - symbol address (demangled symbol) ]". A fault while the stack is
// walked or described ends the walk with the bare frame addresses. Must not run in two
// threads at once; the first argument is not used.
void printBacktrace(int unused, BacktraceSink sink);
