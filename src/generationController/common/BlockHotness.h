#pragma once

#include <cstdint>

class BasicBlock;

// How hot a block is for group-block selection: its executions since its counter was
// armed (TRIGGER_THRESHOLD minus its counter, unsigned). An exit border guard is as hot as
// the target block of the entry guard it is linked to, and cold (0) while unlinked.
std::uint32_t blockHotness(const BasicBlock* block);

// The qsort order of an array of BasicBlock* (each stored in the run byte order): the
// hottest first. The keys are compared unsigned, so that keys more than 2^31 apart keep
// their order and the order stays consistent.
int compareBlockHotness(const void* a, const void* b);
