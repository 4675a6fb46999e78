#pragma once

// A host file opened through the directory that holds it: the directory by its path, the
// file by its last component relative to it. The kernel gives the same file either way.
// The emulator that runs the translator on a development machine (qemu-ppc64) answers a
// process's own /proc/<pid>/stat, named by its path, with a line of its own (no state
// letter, most fields 0) and passes through an entry named relative to its directory, so
// that the /proc files the translator rewrites start from the kernel's text there too.
// Returns the descriptor (close-on-exec), or -1 with errno set.
int openHostFileByDirectory(const char* path, int flags);
