/*
 * Answers both core-dump steps with false, so this default writer produces no file.
 */
#include "fuse/vocabulary/CoreDumper.h"

CoreDumper::~CoreDumper() = default;

bool CoreDumper::prepare(ThreadContext*, const siginfo_t*, std::uint64_t) { return false; }

bool CoreDumper::writeToFile(const char*) { return false; }
