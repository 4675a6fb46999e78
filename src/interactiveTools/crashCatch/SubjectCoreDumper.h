#pragma once

#include <csignal>
#include <cstdint>

#include "fuse/vocabulary/CoreDumper.h"

// The writer of the subject's i386 core files. Until the image is built it makes none:
// prepare answers false, and the process emulation reports the dump as failed.
class SubjectCoreDumper : public CoreDumper {
 public:
  bool prepare(ThreadContext* context, const siginfo_t* info, std::uint64_t limit) override;
};

// Whether the process may dump core: not after a secure (privileged) start.
bool isSuidDumpable();
// The process emulation writes the subject's core files through a new writer, under the
// debug manager's switch (its links, filled by the translator's wiring).
CoreDumper* newSubjectCoreDumper();
bool nativeCoreDumpsAllowed();
