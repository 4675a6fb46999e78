#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fuse/common/BaseFuse.h"

// Conversions between subject paths (as the subject names them) and target paths (host
// paths inside the x86 world) beside BaseFuse's own jailing operations.

// The paths below the base world root whose symbolic links are never followed: their
// meaning belongs to the emulation that serves them. Kind 1 matches the path and every path
// below it (a whole-component prefix); any other kind matches the path alone, equal up to
// slashes.
struct NoFollowPath {
  std::int32_t matchKind;
  std::size_t length;
  const char* path;
};
struct NoFollowPathTable {
  std::uint64_t count;
  NoFollowPath entries[1];
};
extern const NoFollowPathTable noFollowPaths;

// True when the part of a path below the base root (belowBase) matches an entry.
bool matchesNoFollowPath(const char* belowBase);

// getcwd into buffer; null with *error set on failure.
char* getHostWorkingDirectory(char* buffer, std::size_t size, int* error);

// The working directory (put below the base root when it is not already there), a slash
// and relative, in buffer; *start points after the slash. Returns 0, ENAMETOOLONG when it
// does not fit (also for a working directory too long for getcwd) or getcwd's errno.
int makeTargetPathFromWorkingDirectory(const char* relative, char* buffer, std::size_t size, char** start);

// The first steps of jailing without resolution: the chroot root and an absolute subject
// path, or the working directory and a relative one. Returns 0 or ENAMETOOLONG (or
// getcwd's errno).
int prefixSubjectPath(const char* subject, char* buffer, std::size_t size, char** start);

// Turns a target path back into a subject path in place: the chroot root, or else the base
// root, is removed when the path lies under it (the root itself becomes "/"); other paths
// are kept. length 0 means the string's length; the path is cut there first. Returns the
// new length.
int stripWorldRoot(char* path, std::size_t length);

// How many leading characters of a target path the subject does not see, by the rule the
// jail follows: the chroot root's length when the path lies under it, else the base
// root's; 0 or less when neither is taken off (an empty root, or a path under neither).
long worldRootStripLength(const char* path, const BaseFuse::WorldRootRecord* chroot,
                          const BaseFuse::WorldRootRecord* base);

// getcwd as the subject sees it (stripWorldRoot applied). Returns 0, or the errno with
// *failed set.
int getSubjectWorkingDirectory(char* buffer, std::size_t size, bool* failed);

// 0, or the errno of stat on path.
int statErrno(const char* path);

// True when linkText, a link's text, is equal up to slashes to the link's own subject path
// and that path exists on the host (lstat); the lstat result goes to buffer when given.
bool isEscapeSymlink(const char* subjectPath, const char* linkText, struct stat* buffer);
// The same with the host's entry looked up relative to dirfd.
bool isEscapeSymlinkAt(int dirfd, const char* subjectPath, const char* linkText, struct stat* buffer);

// A path (buffer of 4096 bytes) that is an escape symlink inside the base root is replaced
// by the host path it names.
void replaceEscapeSymlinkByHostPath(char* path);

// How much shorter a symbolic link's text is as the subject reads it: minus the base
// root's length when the text lies below it, 1 minus that length when it is the root
// itself (the subject reads "/"), else 0; 0 as well when mode is not a link's.
int readJailedSymlinkTarget(const char* targetPath, mode_t mode);

// Whether the subject's own path may stand for its target path when an AF_UNIX socket is
// bound or connected (socket addresses are too short for many target paths).
bool resolveUnixSocketParentInJail(const char* subjectPath, const char* targetPath);

// The text a link at linkPath (a subject path) should hold to reach what linkText names
// inside the world: an absolute text is jailed; a relative one becomes the shortest
// relative path from the link's directory to its lexically resolved target ("." for the
// directory itself). out and scratch are 4096-byte buffers. False when a path does not fit.
bool makeRelativeLinkText(const char* linkText, const char* linkPath, char* out, char* scratch);
