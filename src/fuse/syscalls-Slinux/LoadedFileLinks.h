#pragma once

#include <cstddef>

struct CacheablePartitionInfo;

// What the program loader asks of the process emulation through its links: the subject
// world's placing of an interpreter path, the opening of the files it loads and the
// identities of the descriptors it maps code from.
namespace loadedFiles {

int placeInWorld(const char* path, char* target, std::size_t size);
// Through an anchored path: a change of the tree since the path was jailed reads as a
// file that is not there.
int openAnchored(const char* path);
void identifyFile(int descriptor, CacheablePartitionInfo* cacheable);
void forget(int descriptor);

}  // namespace loadedFiles
