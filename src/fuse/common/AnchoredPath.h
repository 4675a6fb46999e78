#pragma once

#include <cstddef>

// A target path made safe to hand to the host. The jail resolves a subject path to a target
// path as text; were that text given to the host, the host would resolve it once more, and
// a link another process put in place of a directory meanwhile would lead it out of the
// world. Anchoring walks the target path from the host's root one component at a time,
// each opened without following a link, and holds the last directory (or the object
// itself); the host is then given a path through the descriptor it holds
// ("/proc/self/fd/N/name" or "/proc/self/fd/N"), which it resolves without looking at any
// name of the world again.
//
// Links met on the walk are followed only where the jail lets the host follow them: above
// the base world root (the host's own directories), below the world's /proc (the process
// emulation gives those their meaning) and escape symlinks (a link whose text is its own
// path below the base root stands for that host object). Any other link means the tree
// changed since the jail resolved the path: the walk answers ANCHOR_PATH_CHANGED and the
// caller resolves the subject path anew. Without a base root nothing is jailed and the
// target path is handed on as it is.

// How the last component is taken.
enum AnchorLast {
  // The entry itself, a link not followed: the directory holding it is held, the host path
  // names the entry in it.
  ANCHOR_LAST_NAMED,
  // The object the entry leads to, which must exist: the object is held.
  ANCHOR_LAST_FOLLOWED,
  // As followed when the entry exists, else as named (lastMissing tells): for a call that
  // creates the entry, which must then not follow a link put there meanwhile.
  ANCHOR_LAST_CREATED,
};

// The walk's answer besides 0 and an errno.
constexpr int ANCHOR_PATH_CHANGED = -1;

class AnchoredPath {
 public:
  AnchoredPath() = default;
  ~AnchoredPath() { release(); }
  AnchoredPath(const AnchoredPath&) = delete;
  AnchoredPath& operator=(const AnchoredPath&) = delete;

  // Walks target, an absolute host path of any length (each component at most 255
  // characters). 0, an errno of the walk, or ANCHOR_PATH_CHANGED.
  int anchor(const char* target, AnchorLast last);
  // The path to hand to the host once anchor answered 0 (target itself when nothing is
  // jailed).
  const char* hostPath() const { return path; }
  // Whether the last component did not exist and is named (ANCHOR_LAST_CREATED).
  bool lastMissing() const { return missing; }
  // Whether the host path goes through a descriptor held here (not so when nothing is
  // jailed).
  bool isHeld() const { return held >= 0; }
  // Closes what is held.
  void release();

 private:
  int held = -1;
  bool missing = false;
  const char* path = "";
  // "/proc/self/fd/", a descriptor number, a name of at most 255 characters and a slash.
  char host[320] = "";
};
