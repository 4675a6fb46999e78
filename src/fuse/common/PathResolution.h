#pragma once

#include <cstddef>

#include "fuse/common/BaseFuse.h"

// The shared steps of path resolution. Each operation works with one snapshot of the two
// world roots throughout, so a chroot that replaces a root meanwhile cannot mix them.

struct WorldRootSnapshot {
  const BaseFuse::WorldRootRecord* base;
  const BaseFuse::WorldRootRecord* chroot;
};

WorldRootSnapshot takeWorldRootSnapshot();

// The longest link text read (the link buffers hold one byte more, to see a longer one).
constexpr std::size_t maximumLinkText = 4096;
// The most links followed in one resolution.
constexpr int maximumLinkDepth = 40;

// The part of path below the base root, or null when path does not lie under it.
const char* pathBelowBaseRoot(const WorldRootSnapshot& roots, const char* path);

// Resolution of a target path in place from start on (see BaseFuse::resolveTargetPath).
int resolveTargetPathWithin(const WorldRootSnapshot& roots, char* path, std::size_t size, int flags, char* start,
                            int depth);

// Maps an absolute link text into the jail: a text under the chroot root stays, one under
// the base root moves to the chroot root, any other is put below the chroot root. The
// result goes to out, which has room for limit characters and a terminator; returns its
// length, or -1 when it would be longer than limit.
long mapLinkTextIntoJail(const WorldRootSnapshot& roots, const char* text, std::size_t textLength, char* out,
                         std::size_t limit);

// Where resolution goes on after a link of path was replaced by mapped: the last slash
// of the part, from the chroot root's length on, in which mapped and path (up to
// pathEnd) agree; the chroot root's length when there is none.
std::size_t findRestartPoint(const WorldRootSnapshot& roots, const char* mapped, std::size_t mappedLength,
                             const char* path, std::size_t pathEnd);

// Removes, lexically, the component before position dots (where a ".." was) of path, unless
// that would go above the chroot root. Returns false when nothing was removed.
bool removePrecedingComponent(const WorldRootSnapshot& roots, char* path, std::size_t dots);
