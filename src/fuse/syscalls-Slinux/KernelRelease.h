#pragma once

#include <cstddef>

// The kernel release the subject is shown: the host's release cut after its leading
// numeric part ("6.18.44-fc-v1607" reads "6.18.44"), so that an x86 program sees a plain
// version rather than the host's build tags; or the release the configuration names
// (SUBJECT_KERNEL_RELEASE), shown whole. The calls a kernel gained after the shown release
// are answered as that kernel answers them.
//
// The length of release[0..length) that remains: the leading run of digits, '-' and '.'
// up to the first other character, without the '-' and '.' that end that run. A release
// made only of such characters, one whose first character is another one, or one with
// nothing but '-' and '.' before it keeps its whole length.
std::size_t keptReleaseLength(const char* release, std::size_t length);

// The configured release, or null when the host's is shown.
const char* configuredKernelRelease();

// Writes the release the subject is shown over a NUL-padded field of fieldBytes that holds
// the host's: the configured one (as far as the field takes it with its NUL), else with
// cut the host's cut.
void showKernelRelease(char* field, std::size_t fieldBytes, bool cut);

// Whether the shown release is at least major.minor.patch; a part the release does not
// give counts as 0.
bool shownReleaseAtLeast(unsigned major, unsigned minor, unsigned patch);
