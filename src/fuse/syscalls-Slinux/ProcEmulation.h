#pragma once

#include <cstddef>

class ThreadContext;

// The links of a process directory below the world's /proc (cwd, root, exe and fd/<n>),
// which the host would answer with the translator's own paths. The subject's own process
// ("self", "thread-self", its process id or one of its thread ids, optionally followed by
// "task/<tid>" of one of its threads) has them answered inside the world; process 1's root
// and cwd are the base root, for root only; every other process's links are refused.
class ProcEmulation {
 public:
  // path is a path below the base root whose last component completes such a link
  // ("/proc/self/root", "/proc/42/fd/3"); last says whether nothing follows it in the path
  // being resolved. 1 with the target path to go on from in out (size bytes); 0 when the
  // path is no such link, or the host's link of this process is right (cwd and fd/<n> as
  // the last component); minus an errno to fail with: ENOTDIR for exe with more behind it,
  // ENOENT for a descriptor without an entry, ENOTDIR below one that names no path,
  // EACCES for another process's links and process 1's without user id 0. context: the
  // calling thread's, or null to look it up with the thread manager.
  static int getProcLinkHostPath(ThreadContext* context, const char* path, bool last, char* out, std::size_t size);
  // The same for the calling thread, as the jail and readlink ask it through
  // FuseLinks::procLinkTargetPath, which the translator sets as it starts.
  static int procLinkTargetPath(const char* path, bool last, char* out, std::size_t size);
};
