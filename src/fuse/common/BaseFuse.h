#pragma once

#include <sys/time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "utilities/common/StaticLock.h"

class ArgvManager;
class ExecData;
class FileExaminer;
class ThreadContext;
struct iovec;

// The base of the process-emulation object, one per translated process. Other parts of
// the translator call the virtual hooks through the object in the order of their slots
// (destructor, deleting destructor, transformPath, checkSubjectPageAccess,
// setTargetSigaction, maskSubjectWord, getInitialPrecisionWord, getInterpreterFsRoot).
class BaseFuse {
 public:
  BaseFuse();
  virtual ~BaseFuse();
  BaseFuse(const BaseFuse&) = delete;
  BaseFuse& operator=(const BaseFuse&) = delete;

  // Copies in to out (at most size bytes, strncpy rules); 0.
  virtual int transformPath(ThreadContext* context, const char* in, char* out, std::size_t size, int extra);
  // Whether a faulting write to address may count as a write to translated code; 0 here.
  virtual int checkSubjectPageAccess(ThreadContext* context, std::uint32_t address);
  // Installs a host action for a signal (native rt_sigaction; the records are the C
  // library's). Either record may be null. Returns 0 or the failure code (an errno value).
  virtual int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) = 0;
  // The part of a packed subject word that the process model keeps; all of it here.
  virtual std::uint64_t maskSubjectWord(std::uint64_t value);
  // The initial x87 precision word: 128 when the 80-bit x87 model is in force, else 0.
  virtual std::uint32_t getInitialPrecisionWord();
  // The root below which the program interpreter is looked up when the world root is empty.
  virtual const char* getInterpreterFsRoot() = 0;

  std::uint32_t instanceKind;         // 0 for the base, 1 for the process-emulation object
  std::uint8_t futureMappingsLocked;  // the subject asked that future mappings be locked
  // Set, and never cleared, once a memory-sharing clone has made another process: signals
  // that stop or kill another thread are then sent with the fork locks held.
  std::uint8_t memorySharingProcessMade = 0;
  std::int32_t execDataReadFd;        // exec data of the previous program, -1 when none
  std::int32_t execDataWriteFd;       // exec data for the next program, -1 when none
  std::uint64_t execDataRemaining;    // bytes of exec data still to be read

 private:
  char processName[16] = {};
  static quenlarkStaticLock_t processNameLock;

 public:
  struct timeval startTime;  // when the object was built

  // The daemon-link listener thread has a context of its own that the thread manager
  // never holds: its host thread id (0 while there is no listener) and that context.
  std::uint32_t listenerThreadId = 0;
  ThreadContext* listenerContext = nullptr;

  // The x86 world roots, which other subsystems consult before the object exists: the base
  // root is the tree of x86 files the subject sees as its whole file system, the chroot
  // root the subject's current root directory (the base root until the subject's chroot
  // moves it). Stored roots hold no run of slashes and no trailing slash; the host root
  // is stored empty.
  enum SubjectWorldRootType { BASE_WORLD_ROOT = 0, CHROOT_WORLD_ROOT = 1 };

  // How symbolic links are treated while a path is resolved; any other value behaves as
  // CANONICALISE_FOLLOW_PARENTS.
  enum CanonicaliseFlags {
    CANONICALISE_NO_FOLLOW = 0,       // no link is read: ".", ".." and slashes only
    CANONICALISE_FOLLOW_PARENTS = 1,  // links are followed except in the last component
    CANONICALISE_FOLLOW_ALL = 2,      // links are followed in every component
  };

  // One published value of a root. Records are never changed or freed once published, so
  // a reader that loads the record once sees one text with its own length however often
  // the root is replaced meanwhile. replaced is the record this one took over from.
  struct WorldRootRecord {
    std::size_t length;
    const char* text;
    const WorldRootRecord* replaced;
  };

  // The current record of a root: 0 (BASE_WORLD_ROOT) names the base root, any other value
  // the chroot root. An operation that uses a root more than once takes one record and
  // works with it throughout.
  static const WorldRootRecord* getWorldRootRecord(int which);

  // The text and the length of a root, chosen as getWorldRootRecord does; "" and 0 until set.
  static const char* getWorldRoot(int which);
  static std::size_t getWorldRootLength(int which);

  // Sets a root from a path: a path that is a symbolic link is replaced by its text once (a
  // relative text read against the link's directory), runs of slashes are reduced to one
  // and one trailing slash is dropped. A text of PATH_MAX characters or more is an
  // internal error.
  static void setSubjectWorldRoot(const char* path, int which);

  // Replaces a root with the text exactly as given.
  static void setWorldRoot(int which, const char* root);

  // True when path leads with the root, a run of "/" in the path counting as one "/"; the
  // character after the matched part is not looked at. An empty root matches every path.
  static bool isPathInWorldRoot(const char* path, int which);

  // The length of the chroot root when path lies below it (the root followed by the end
  // of path or "/"), else -1.
  static long chrootRootPrefixOf(const char* path);

  // How many characters of path the root's prefix covers, or -1 when it is not a prefix.
  static long worldRootPrefixLength(const char* path, int which);
  // The same against a root record the caller already holds (one snapshot for a whole operation).
  static long worldRootPrefixLength(const char* path, const WorldRootRecord* root);

  // Turns a subject path into a target path (a host path inside the world) in target, a
  // buffer of size bytes: an absolute path goes below the chroot root, a relative one below
  // the working directory, and ".", ".." and symbolic links are resolved as flags ask, no
  // link leading out of the world except an escape symlink. When subjectPart is given it
  // receives the place in target where the part below the base root begins (null on an
  // early failure). Returns 0 or an errno value (ENAMETOOLONG when the result, a root or a
  // link text does not fit, ELOOP after 40 links, or what the host's stat and readlink
  // report).
  static int jailSubjectPath(const char* subject, char* target, std::size_t size, CanonicaliseFlags flags,
                             char** subjectPart);

  // Resolves, in place, every component of a target path from start on (start lies inside
  // path, which has room for size bytes); depth counts the links already followed. Returns
  // 0 or an errno value as jailSubjectPath does.
  static int resolveTargetPath(char* path, std::size_t size, CanonicaliseFlags flags, char* start, int depth);

  // Resolves relative, a path taken relative to the directory descriptor dirfd whose target
  // path is directory, keeping it usable with dirfd. relative is a buffer of 4096 bytes,
  // rewritten in place (to the full target path when the relative form cannot be kept);
  // size is not consulted. When the walk got far enough *full receives the full target
  // path in a new[] buffer the caller frees with delete[]. Returns 0 or an errno value.
  static int resolveRelativeTargetPath(int dirfd, char* relative, std::size_t size, char** full, const char* directory,
                                       CanonicaliseFlags flags, int depth);

  // The subject's process name: 16 bytes, read and written under processNameLock. The
  // setter keeps at most 15 characters and fills the rest with zero bytes; the getter
  // copies all 16 bytes. context may be null for a caller without a thread context.
  void setProcessName(ThreadContext* context, const char* name);
  void getProcessName(ThreadContext* context, char* name) const;

  // The exec-data hand-over (ExecData.h). Writer: startExecData makes the data's channel,
  // takes its descriptors and writes the stamp; writeExecData writes length bytes in one
  // write (a short write is an internal error); writeExecDataVector writes pieces with one
  // writev, unchecked; sendExecData writes the whole stream (channel, header, blocks) and
  // leaves the channel for the new process: a file rewound and given mode 02600, a pipe
  // with its write end closed; finishExecData is its part after the channel is made and
  // checked (header, blocks, the channel left for the new process). fileChannel: a file
  // even without block B. closeExecDataChannel closes the read end (after reading, or
  // when the host execve failed).
  void startExecData(ExecData* data, bool fileChannel = false);
  void writeExecData(const void* data, std::size_t length);
  void writeExecDataVector(const struct iovec* pieces, int count);
  void sendExecData(ExecData* data);
  void finishExecData(ExecData* data);
  void closeExecDataChannel();
  // Reader: the descriptor named by -F (its stamp checked: "inode check failed" otherwise),
  // or the first open file that passes as a written file channel. True when one was found;
  // execDataReadFd and execDataRemaining are set.
  bool findExecDataFile();
  // Reads length bytes of the stream: more than remain, or a short read, is an internal error.
  void readExecData(void* buffer, std::size_t length);
  // Finds and reads the whole stream into data (header, blocks, block B's argument array)
  // and validates it; false when there is none. In a secure start the tracer and block A
  // are dropped (untraced, no chroot path).
  bool receiveExecData(ExecData* data);

  // The start's argument hand-over: when the examiner's verdict is set, a foreign set-id
  // program not started through binfmt_misc is an internal error; otherwise the
  // configuration's subject arguments become argvManager's strings.
  void handleStartup(ThreadContext* context, FileExaminer* examiner, ArgvManager* argvManager, bool viaBinfmt);
  // argvManager's program path replaced (ArgvManager::setProgramPath), then the hand-over.
  void setProgramPathAndArguments(ArgvManager* argvManager, const char* path, const char* first, const char* second);
  // The path of a program to run inside the chroot root: path itself when it already lies
  // there (followed by its end or "/"), else jailed into buffer (size bytes); a failure is
  // logged by its errno and buffer is returned all the same.
  static char* jailPathIfSubject(char* path, char* buffer, int size);

  // Start options, read before the object exists.

  // How the program to run was handed over: through the auxiliary vector (AT_EXECFD,
  // binfmt_misc; consumed 0) or, when the vector has AT_ENTRY but no AT_EXECFD, through
  // leading start options (scanStartOptions). True with fd and consumed set when a
  // descriptor was found; the program path is argv[consumed + 1].
  static bool findProgramDescriptor(int argc, char** argv, char** envp, int* fd, int* consumed);

  // Leading options: "-s" skips the next word, the first "-d<decimal>" names the
  // descriptor, "-secure" makes the start secure, other words beginning "-" are skipped;
  // a word not beginning "-" or the word "-argv0" ends the scan. consumed is the number of
  // words the scan passed (the word after "-s" included), so the program is argv[consumed + 1].
  static bool scanStartOptions(int argc, char** argv, int* fd, int* consumed);

  // The auxiliary-vector half of findProgramDescriptor: true with fd when AT_EXECFD is
  // present; sawEntry tells whether AT_ENTRY is.
  static bool findExecFdInAuxv(char** envp, int* fd, bool* sawEntry);
};

// Paths as the subject sees them, for the links of the foundation and the machine state.
namespace subjectWorldPaths {

// Puts the subject world's root in front of the path in buffer (pathLength bytes, room
// for size): the descriptor scan names descriptors inside the subject's world.
void prefixSubjectWorldRoot(char* buffer, std::size_t pathLength, std::size_t size);
// A program path below the chroot root as the subject sees it, for argument lists.
const char* pathBelowTheChrootRoot(const char* path);

}  // namespace subjectWorldPaths
