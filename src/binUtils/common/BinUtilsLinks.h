#pragma once

#include <cstddef>
#include <cstdint>

struct CacheablePartitionInfo;

// What the program loader asks of the process emulation above it. Each entry has its
// production default, the answer of a process without the process emulation; the
// translator's wiring (TranslatorWiring.cpp) fills in the process emulation's as it starts,
// tests replace them (ScopedLink).
namespace BinUtilsLinks {

// Places an interpreter path inside the subject's world: 1 with the jailed path in target
// (size bytes; links followed throughout, so that neither ".." nor a link leads out), 0
// when there is no world root to place it in, -1 when it cannot be placed. Until the
// process emulation is there: 0.
extern int (*placeInSubjectWorld)(const char* path, char* target, std::size_t size);

// Opens a file the loader reads (a program or its interpreter) for reading: the
// descriptor, or -1 with errno set. Inside a world the process emulation opens it so that
// no link put in place of a directory of its path leads the open out of the world. Until
// the process emulation is there: open(2).
extern int (*openLoadedFile)(const char* path);

// Fills the identity words of a code file's cacheable description (device, inode,
// modification time, identity word) from its open descriptor. Until the process
// emulation is there: all zero, as for a file whose identity is unknown.
extern void (*identifyCodeFile)(int descriptor, CacheablePartitionInfo* cacheable);

// Forgets what is known of a descriptor the loader is about to close. Until the process
// emulation is there: nothing.
extern void (*forgetDescriptor)(int descriptor);

// Keeps the subject address of the platform text the stack builder placed, for the
// readers of the auxiliary vector. Until the process emulation is there: nothing.
extern void (*recordPlatformStringAddress)(std::uint64_t address);

// Keeps the first and the last byte address of the argument strings the stack builder
// placed (the last argument's zero byte), for the emulated command line. Until the process
// emulation is there: nothing.
extern void (*recordArgumentArea)(std::uint32_t first, std::uint32_t last);

}  // namespace BinUtilsLinks
