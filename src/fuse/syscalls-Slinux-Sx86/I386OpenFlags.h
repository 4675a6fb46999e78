#pragma once

#include <cstdint>

// Open flags (open, openat, fcntl's F_GETFL and F_SETFL) between their i386 values and the
// host's. Bits both sides give the same value pass unchanged; four bits sit elsewhere on
// the host (O_DIRECT, O_LARGEFILE, O_DIRECTORY, O_NOFOLLOW); bits neither knows are
// dropped.
std::uint32_t convertOpenFlagsToHost(std::uint32_t subjectFlags);
std::uint32_t convertOpenFlagsToSubject(std::uint32_t hostFlags);
