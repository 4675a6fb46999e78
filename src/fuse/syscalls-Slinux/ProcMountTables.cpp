// The mount tables (mounts, mountinfo, mountstats) cut down to the mounts that make up the
// subject's world, with paths as the subject sees them.
#include "fuse/syscalls-Slinux/ProcMountTables.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuse/Slinux/ProcPaths.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"

namespace {

constexpr std::size_t JAILED_PATH_BYTES = 4096;

bool isFieldSeparator(char c) { return c == ' ' || c == '\t'; }

// The length is compared first, so a longer or shorter field never matches on a shared beginning:
// "rootfs2" has 7 characters against the 6 of "rootfs". The field is not NUL-terminated, hence the
// explicit end.
bool fieldEquals(const char* field, const char* end, const char* word) {
  const std::size_t length = std::strlen(word);
  return static_cast<std::size_t>(end - field) == length && std::strncmp(field, word, length) == 0;
}

bool lineBeginsWithDevice(const char* line) { return std::strncmp(line, "device ", 7) == 0; }

// How much of path the world root covers when path lies under it, else -1.
long worldRootCover(const char* path) {
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  return pathUnderMatch(path, root->text, root->length);
}

// Erases the world root that covers covered characters of the path at start: the root
// itself keeps its first character and reads "/".
void eraseWorldRoot(TextFileBuffer* text, char* start, long covered) {
  const std::size_t at = static_cast<std::size_t>(start - text->text);
  const bool wholeRoot = start[covered] == '\0' || isFieldSeparator(start[covered]) || start[covered] == '\n';
  // With 0 covered there is nothing to take off, and the whole-root case below would ask for a
  // range that ends before it starts.
  if (covered <= 0) return;
  // With the world root "/world" (6 characters), a path "/world/etc" loses all 6 and reads "/etc";
  // the bare "/world" loses characters 1 to 5 and reads "/".
  if (wholeRoot)
    text->eraseRange(at + 1, at + static_cast<std::size_t>(covered));
  else
    text->eraseRange(at, at + static_cast<std::size_t>(covered));
}

// Whether the subject path exists inside the world; its status in *jailed when asked.
bool existsInWorld(const char* path, struct stat* jailed) {
  char target[JAILED_PATH_BYTES];
  if (BaseFuse::jailSubjectPath(path, target, sizeof target, BaseFuse::CANONICALISE_FOLLOW_PARENTS, nullptr) != 0)
    return false;
  struct stat status;
  // stat needs a record to fill even when the caller wants none. After false, *jailed may be
  // unwritten, so a caller looks at it only after true.
  if (stat(target, jailed != nullptr ? jailed : &status) != 0) return false;
  return true;
}

bool isProcName(const char* path) { return std::strncmp(path, "/proc/", 6) == 0; }

bool isVisibleProcName(const char* path) { return isProcName(path) && !isHiddenProcName(path); }

// A /proc name the subject sees as absent stays absent, wherever it is mounted.
bool isHiddenProcPath(const char* path) { return isProcName(path) && isHiddenProcName(path); }

// The path ended at end for a while: the character there is put back on leaving.
class TemporaryEnd {
 public:
  // The pointer into the text is kept, so an edit that shifts the text must wait until restore()
  // has been called.
  explicit TemporaryEnd(char* end) : end(end), saved(*end) { *end = '\0'; }
  ~TemporaryEnd() { restore(); }
  TemporaryEnd(const TemporaryEnd&) = delete;
  TemporaryEnd& operator=(const TemporaryEnd&) = delete;
  void restore() {
    // The null pointer marks the character as put back. The destructor then does nothing, where a
    // second write could land in text that has shifted since.
    if (end != nullptr) *end = saved;
    end = nullptr;
  }

 private:
  char* end;
  char saved;
};

// Where the entry behind the cursor's begins; the cursor stays.
std::size_t nextEntryStart(MountTableParser* parser) {
  // The parser can only move its cursor, so it is moved, read and put back. The answer holds for
  // the text as it is now; after an edit it has to be asked again.
  const std::size_t here = parser->text.cursor;
  parser->nextLine();
  const std::size_t next = parser->text.cursor;
  parser->text.cursor = here;
  return next;
}

char* readTable(MountTableParser* parser, const char* hostPath, int* length) {
  int error = 0;
  // On failure the null return goes with the error number in *length, the same convention
  // filterMountTable follows.
  if (!readHostTextFile(hostPath, &parser->text, &error)) {
    *length = error;
    return nullptr;
  }
  return ProcEmulation::filterMountTable(parser, length);
}

}  // namespace

char* MountTableParser::fieldEnd(char* field) {
  while (*field != '\0' && *field != ' ' && *field != '\t' && *field != '\n') ++field;
  return field;
}

std::size_t MountTableParser::pastNewline(std::size_t from) const {
  while (from < text.length && text.text[from] != '\n') ++from;
  // A last line without a newline answers text.length, the value at which the loops over the
  // entries stop.
  return from < text.length ? from + 1 : text.length;
}

char* MountTableParser::skipFields(int n) {
  char* p = text.text + text.cursor;
  while (isFieldSeparator(*p)) ++p;
  // Neither loop crosses a newline, so a line with too few fields leaves p at its end, where the
  // field is empty. For "dev /mnt ext4" and n = 1, p stops at "/mnt".
  for (int i = 0; i < n; ++i) {
    p = fieldEnd(p);
    while (isFieldSeparator(*p)) ++p;
  }
  return p;
}

void MountsParser::nextLine() { text.cursor = pastNewline(text.cursor); }
char* MountsParser::mountPointField() { return skipFields(1); }
char* MountsParser::deviceField() { return skipFields(0); }

void MountinfoParser::nextLine() { text.cursor = pastNewline(text.cursor); }
char* MountinfoParser::mountPointField() { return skipFields(4); }
char* MountinfoParser::rootField() { return skipFields(3); }

char* MountinfoParser::deviceField() {
  // The optional fields end at a field "-"; the type and the source follow it.
  char* p = skipFields(0);
  while (*p != '\0' && *p != '\n') {
    char* end = fieldEnd(p);
    // In "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda rw" the scan stops at "-"; the first round
    // below passes "ext4", the second stops at "/dev/sda".
    if (end - p == 1 && *p == '-') {
      p = end;
      for (int i = 0; i < 2; ++i) {
        while (isFieldSeparator(*p)) ++p;
        if (i == 0) p = fieldEnd(p);
      }
      return p;
    }
    p = end;
    while (isFieldSeparator(*p)) ++p;
  }
  // Without a separator the ninth field is taken, which is where the source stands when there are
  // no optional fields.
  return skipFields(8);
}

void MountstatsParser::nextLine() {
  std::size_t line = pastNewline(text.cursor);
  while (line < text.length && !lineBeginsWithDevice(text.text + line)) line = pastNewline(line);
  text.cursor = line;
}

char* MountstatsParser::deviceField() {
  char* line = text.text + text.cursor;
  return lineBeginsWithDevice(line) ? line + 7 : line;
}

char* MountstatsParser::mountPointField() {
  char* p = fieldEnd(deviceField());
  static const char mountedOn[] = " mounted on ";
  // When the words do not follow the source, p stays where the source ended, and fieldEnd then
  // yields an empty field.
  return std::strncmp(p, mountedOn, sizeof mountedOn - 1) == 0 ? p + sizeof mountedOn - 1 : p;
}

// False tells the caller to drop the line. True may mean that the text was edited, after which
// start and end no longer bound the field and the caller has to look positions up again. A path
// under the world root loses that root; any other has to lead to the same file for host and
// subject, with exceptions for /proc.
bool ProcEmulation::makeHostPathVisible(TextFileBuffer* text, char* start, char* end, bool allowRoot) {
  TemporaryEnd ended(end);
  const long covered = worldRootCover(start);
  if (covered >= 0) {
    // The second pass of filterMountTable forbids the bare root, because the world root's mount is
    // shown through the separately built "/" entry.
    if (start[covered] == '\0' && !allowRoot) return false;
    if (isHiddenProcPath(start + covered)) return false;
    // The character goes back before the erase, which shifts what lies behind; eraseWorldRoot also
    // accepts the blank or newline that now ends the path again.
    ended.restore();
    eraseWorldRoot(text, start, covered);
    return true;
  }
  if (isHiddenProcPath(start)) return false;
  struct stat host;
  struct stat jailed;
  // Device and inode together identify a file, so equal pairs mean both views reach the same one.
  // "/proc" itself only has to exist in both.
  if (stat(start, &host) == 0 && existsInWorld(start, &jailed) &&
      (std::strcmp(start, "/proc") == 0 || (host.st_dev == jailed.st_dev && host.st_ino == jailed.st_ino)))
    return true;
  return isVisibleProcName(start);
}

bool ProcEmulation::makeMountSourceVisible(TextFileBuffer* text, char* start, char* end) {
  // A source such as "tmpfs" names no file, so there is nothing to look up and the entry stays.
  if (*start != '/') return true;
  TemporaryEnd ended(end);
  const long covered = worldRootCover(start);
  if (covered > 0) {
    const std::size_t at = static_cast<std::size_t>(start - text->text);
    const std::size_t pathLength = static_cast<std::size_t>(end - start);
    // Worked out while the path still ends in NUL. For "/world/dev/sda" with 6 covered, 14 - 6 = 8
    // characters remain, "/dev/sda"; the bare root leaves 1, "/".
    const std::size_t shown = start[covered] == '\0' ? 1 : pathLength - static_cast<std::size_t>(covered);
    ended.restore();
    eraseWorldRoot(text, start, covered);
    TemporaryEnd shortened(text->text + at + shown);
    return existsInWorld(text->text + at, nullptr) || isVisibleProcName(text->text + at);
  }
  return existsInWorld(start, nullptr) || isVisibleProcName(start);
}

char* ProcEmulation::filterMountTable(MountTableParser* parser, int* length) {
  TextFileBuffer& text = parser->text;
  const char* rootPath = BaseFuse::getWorldRoot(BaseFuse::BASE_WORLD_ROOT);
  struct stat root;
  if (stat(rootPath[0] != '\0' ? rootPath : "/", &root) != 0) {
    // The fields are cleared after the free so that the buffer no longer names released memory.
    std::free(text.text);
    text.text = nullptr;
    text.length = text.capacity = text.cursor = 0;
    *length = EINVAL;
    return nullptr;
  }

  // First pass: the entries whose source (and root) the subject cannot see go; the first
  // mount on the world root's device gives the entry of "/".
  std::string rootEntry;
  bool haveRootEntry = false;
  text.cursor = 0;
  while (text.text != nullptr && text.cursor < text.length) {
    const std::size_t entry = text.cursor;
    char* device = parser->deviceField();
    char* deviceEnd = MountTableParser::fieldEnd(device);
    // Compared before the source is edited, after which device and deviceEnd may no longer bound
    // the field.
    const bool rootfs = fieldEquals(device, deviceEnd, "rootfs");
    bool keep = makeMountSourceVisible(&text, device, deviceEnd);
    char* mountRoot = keep ? parser->rootField() : nullptr;
    if (mountRoot != nullptr) {
      char* mountRootEnd = MountTableParser::fieldEnd(mountRoot);
      if (!fieldEquals(mountRoot, mountRootEnd, "/")) keep = makeHostPathVisible(&text, mountRoot, mountRootEnd, true);
    }
    const std::size_t next = nextEntryStart(parser);
    if (!keep) {
      text.eraseRange(entry, next);
      // The following entry has moved up to this offset, so the cursor stays.
      text.cursor = entry;
      continue;
    }
    if (!haveRootEntry && !rootfs) {
      char* point = parser->mountPointField();
      char* pointEnd = MountTableParser::fieldEnd(point);
      const std::string mountPoint(point, pointEnd);
      struct stat status;
      // stat needs the mount point's host path, which is why mount points are rewritten only in
      // the second pass.
      if (stat(mountPoint.c_str(), &status) == 0 && status.st_dev == root.st_dev) {
        // The entry is copied with its mount point replaced: "/dev/sda1 /world ext4 rw" becomes
        // "/dev/sda1 / ext4 rw". Its source and root have already been made visible above.
        rootEntry.assign(text.text + entry, point);
        rootEntry += '/';
        rootEntry.append(pointEnd, text.text + next);
        haveRootEntry = true;
      }
    }
    text.cursor = next;
  }

  // Second pass: "/" is the world root's mount; every other mount point reads as the
  // subject sees it, or goes.
  text.cursor = 0;
  while (text.text != nullptr && text.cursor < text.length) {
    const std::size_t entry = text.cursor;
    char* device = parser->deviceField();
    if (fieldEquals(device, MountTableParser::fieldEnd(device), "rootfs")) {
      parser->nextLine();
      continue;
    }
    char* point = parser->mountPointField();
    char* pointEnd = MountTableParser::fieldEnd(point);
    // The host's own "/" gives way to the prepared entry. If no mount qualified, it is judged like
    // any other mount point.
    if (haveRootEntry && fieldEquals(point, pointEnd, "/")) {
      text.replaceRange(entry, nextEntryStart(parser), rootEntry.c_str());
      text.cursor = entry + rootEntry.size();
    } else if (makeHostPathVisible(&text, point, pointEnd, false)) {
      parser->nextLine();
    } else {
      text.eraseRange(entry, nextEntryStart(parser));
      text.cursor = entry;
    }
  }
  if (text.text == nullptr) return makeProcContents("", 0, length);
  return makeProcContents(text.text, text.length, length);
}

char* ProcEmulation::getProcMountsData(const char* hostPath, int* length) {
  MountsParser parser;
  return readTable(&parser, hostPath, length);
}

char* ProcEmulation::getProcMountinfoData(const char* hostPath, int* length) {
  // Of the three formats this one alone has a root field, so the root check of the first pass
  // applies only here.
  MountinfoParser parser;
  return readTable(&parser, hostPath, length);
}

char* ProcEmulation::getProcMountstatsData(const char* hostPath, int* length) {
  MountstatsParser parser;
  return readTable(&parser, hostPath, length);
}
