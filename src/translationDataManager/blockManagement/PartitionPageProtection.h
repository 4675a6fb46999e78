#pragma once

#include <cstdint>

// Sets the protection of subject pages of a partition, whole ranges at a time.
using PartitionPageProtector = void (*)(std::uintptr_t start, std::uintptr_t length, bool read, bool write,
                                        bool execute);

// The code manager's routine: sets the protection through the memory mapper; a failure
// ends the process with an internal error.
void doProtectPartition(std::uintptr_t start, std::uintptr_t length, bool read, bool write, bool execute);

// The routine partitions protect their pages through; doProtectPartition unless a test
// watches the calls.
extern PartitionPageProtector protectPartitionPages;
