#pragma once

#include <cstdint>

// What the translator does while a second subject thread lives: the blocks it translates
// and the entries into translated code. Only a test build counts (it sets
// countThreadedRuns before start-up); at the subject's exit such a build writes whether
// each count is above zero to the subject's standard output.
inline bool countThreadedRuns = false;

struct ThreadedRunCounts {
  std::uint64_t translationsMade;
  std::uint64_t translatedEntries;
};

// Each counts one event when two or more subject threads are registered: a translation
// made, and an entry of the run loop at code that lies in translated code.
void countThreadedTranslation();
void countThreadedEntry(std::uint64_t code);

ThreadedRunCounts threadedRunCounts();

// The two lines the counting build writes at exit, to descriptor 1.
void writeThreadedRunCounts();
