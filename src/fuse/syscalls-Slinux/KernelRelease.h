#pragma once

#include <cstddef>

// The kernel release the subject is shown: the host's release cut after its leading
// numeric part ("6.18.44-fc-v1607" reads "6.18.44"), so that an x86 program sees a plain
// version rather than the host's build tags.
//
// The length of release[0..length) that remains: the leading run of digits, '-' and '.'
// up to the first other character, without the '-' and '.' that end that run. A release
// made only of such characters, one whose first character is another one, or one with
// nothing but '-' and '.' before it keeps its whole length.
std::size_t keptReleaseLength(const char* release, std::size_t length);
