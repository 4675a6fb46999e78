#include "fuse/common/AnchoredPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuse/common/PathResolution.h"
#include "fuse/common/PathText.h"

namespace {

constexpr int HELD_FLAGS = O_PATH | O_CLOEXEC;
constexpr std::size_t NAME_LIMIT = 255;

// How the jail lets the host take a link met at walked (the link's own path as text).
enum LinkRule { HOST_FOLLOWS, ESCAPES, PATH_CHANGED };

LinkRule ruleForLink(const WorldRootSnapshot& roots, const std::string& walked, const char* text) {
  const char* below = pathBelowBaseRoot(roots, walked.c_str());
  if (below == nullptr || pathUnderMatch(below, "/proc", 5) >= 0) return HOST_FOLLOWS;
  struct stat host;
  if (text[0] == '/' && pathsEqualUpToSlashes(text, below) && lstat(text, &host) == 0) return ESCAPES;
  return PATH_CHANGED;
}

// The host's root directory. It is opened through /proc/self/root where that exists:
// user-mode emulators that run the translator may show "/" itself as their library prefix.
int openHostRoot() {
  const int root = ::open("/proc/self/root", HELD_FLAGS | O_DIRECTORY);
  return root >= 0 ? root : ::open("/", HELD_FLAGS | O_DIRECTORY);
}

// The walk's state: the host's root, the directory reached, held, and its path as text.
struct Walk {
  const WorldRootSnapshot& roots;
  int root;
  int current;
  std::string walked;

  ~Walk() {
    if (current >= 0) close(current);
    if (root >= 0) close(root);
  }

  // Moves into name, a link taken as the jail lets the host take it. With wantLink, a link
  // the host would follow is taken itself instead, so the caller can judge it. 0, an errno
  // or ANCHOR_PATH_CHANGED; *next is the new descriptor (the caller's).
  int open(const std::string& name, int* next) {
    if (name == "..") {
      *next = ::openat(current, "..", HELD_FLAGS | O_DIRECTORY);
      if (*next < 0) return errno;
      const std::size_t slash = walked.rfind('/');
      walked.erase(slash == std::string::npos ? 0 : slash);
      return 0;
    }
    const int entry = ::openat(current, name.c_str(), HELD_FLAGS | O_NOFOLLOW);
    if (entry < 0) return errno;
    struct stat status;
    if (fstat(entry, &status) != 0) {
      const int error = errno;
      close(entry);
      return error;
    }
    const std::string candidate = walked + "/" + name;
    if (!S_ISLNK(status.st_mode)) {
      walked = candidate;
      *next = entry;
      return 0;
    }
    char text[4097];
    const ssize_t got = readlinkat(entry, "", text, sizeof text - 1);
    const int readError = errno;
    close(entry);
    if (got < 0) return readError;
    text[got] = '\0';
    switch (ruleForLink(roots, candidate, text)) {
      case HOST_FOLLOWS:
        *next = ::openat(current, name.c_str(), HELD_FLAGS);
        if (*next < 0) return errno;
        walked = candidate;
        return 0;
      case ESCAPES: {
        const char* fromRoot = text;
        while (*fromRoot == '/') ++fromRoot;
        *next = ::openat(root, *fromRoot != '\0' ? fromRoot : ".", HELD_FLAGS);
        if (*next < 0) return errno;
        walked = text;
        return 0;
      }
      case PATH_CHANGED:
        break;
    }
    return ANCHOR_PATH_CHANGED;
  }

  void enter(int next) {
    close(current);
    current = next;
  }
};

}  // namespace

void AnchoredPath::release() {
  if (held >= 0) close(held);
  held = -1;
  missing = false;
  host[0] = '\0';
  path = host;
}

int AnchoredPath::anchor(const char* target, AnchorLast last) {
  release();
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  if (target[0] != '/' || roots.base->length == 0) {
    path = target;
    return 0;
  }
  std::size_t end = std::strlen(target);
  const std::size_t length = end;
  while (end > 0 && target[end - 1] == '/') --end;
  const bool trailingSlash = end < length;
  std::size_t lastStart = end;
  while (lastStart > 0 && target[lastStart - 1] != '/') --lastStart;

  Walk walk{roots, openHostRoot(), -1, ""};
  if (walk.root < 0) return errno;
  walk.current = fcntl(walk.root, F_DUPFD_CLOEXEC, 0);
  if (walk.current < 0) return errno;
  for (std::size_t at = 0; at < lastStart;) {
    while (at < lastStart && target[at] == '/') ++at;
    std::size_t stop = at;
    while (stop < lastStart && target[stop] != '/') ++stop;
    if (stop == at) break;
    const std::string name(target + at, stop - at);
    at = stop;
    if (name.size() > NAME_LIMIT) return ENAMETOOLONG;
    if (name == ".") continue;
    int next = -1;
    if (int answer = walk.open(name, &next)) return answer;
    walk.enter(next);
  }

  const std::string name(target + lastStart, end - lastStart);
  if (name.size() > NAME_LIMIT) return ENAMETOOLONG;
  const char* slash = trailingSlash ? "/" : "";
  if (name.empty()) {
    // The host's root itself.
    held = walk.current;
    walk.current = -1;
    std::snprintf(host, sizeof host, "/proc/self/fd/%d", held);
    return 0;
  }
  if (last != ANCHOR_LAST_NAMED) {
    int next = -1;
    const int answer = name == "." ? ((next = ::openat(walk.current, ".", HELD_FLAGS)) < 0 ? errno : 0)
                                   : walk.open(name, &next);
    if (answer == 0) {
      held = next;
      std::snprintf(host, sizeof host, "/proc/self/fd/%d%s", held, slash);
      return 0;
    }
    if (answer != ENOENT || last != ANCHOR_LAST_CREATED) return answer;
    missing = true;
  } else if (trailingSlash) {
    // A trailing slash makes the host follow a link at the end: only where the jail would.
    const int entry = ::openat(walk.current, name.c_str(), HELD_FLAGS | O_NOFOLLOW);
    if (entry >= 0) {
      struct stat status;
      char text[4097];
      ssize_t got = -1;
      const bool known = fstat(entry, &status) == 0;
      if (known && S_ISLNK(status.st_mode)) got = readlinkat(entry, "", text, sizeof text - 1);
      close(entry);
      if (got >= 0) {
        text[got] = '\0';
        if (ruleForLink(roots, walk.walked + "/" + name, text) == PATH_CHANGED) return ANCHOR_PATH_CHANGED;
      } else if (known && S_ISDIR(status.st_mode)) {
        slash = "";
      }
    }
  }
  held = walk.current;
  walk.current = -1;
  std::snprintf(host, sizeof host, "/proc/self/fd/%d/%s%s", held, name.c_str(), slash);
  return 0;
}
