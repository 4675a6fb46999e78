#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>

class ThreadContext;

// What a file to run turned out to be.
enum FileKind : std::uint32_t {
  FILE_KIND_ELF = 0,
  FILE_KIND_SCRIPT = 2,
  FILE_KIND_UNKNOWN = 3,  // also the initial kind
  FILE_KIND_SPECIAL = 4,  // a path the process emulation answers itself
  FILE_KIND_END = 5,      // ends a signature table
};

// Bytes at an offset that identify a kind of file.
struct FileSignature {
  std::uint32_t kind;
  const char* bytes;
  std::uint32_t offset;
  std::uint32_t length;
};

// The known signatures: 32- and 64-bit ELF, "#!" scripts; ended by FILE_KIND_END.
extern const FileSignature fileSignatures[];

// Decides whether a file can be run and how: present and executable for the caller, an
// ELF program or a "#!" script, an x86 program for the translator or one for the host,
// with an acceptable interpreter, and whether it needs credentials the translator cannot
// give. One examiner serves one examination: constructed, examined once, read, destroyed.
class FileExaminer {
 public:
  // path is borrowed; fd -1: the examiner opens the file itself and closes it again.
  FileExaminer(const char* path, int fd, const FileSignature* table, FileExaminer* parent = nullptr);
  ~FileExaminer();
  FileExaminer(const FileExaminer&) = delete;
  FileExaminer& operator=(const FileExaminer&) = delete;

  // Runs every check; examineInterpreter: a script's or a program's interpreter is examined
  // too. True when no error was found (error 0).
  bool examine(ThreadContext* context, bool examineInterpreter);
  // True when running the file needs credentials the caller lacks: set-group-id to another
  // group than the effective one, or set-user-id to another owner than the effective user.
  // A script answers for its interpreter. The answer is kept.
  bool checkPermissions();
  // Ends the start with the numbered user error that fits error (after a log line naming
  // the examined path); name is the program as the user gave it.
  [[noreturn]] void handleStartupError(const char* name);
  // Lets the process emulation's path transformation look at the path: a failure, or a
  // path it answers itself (kind FILE_KIND_SPECIAL), is a decision (true); a path it only
  // rewrites replaces path (false).
  bool checkSpecialFile(ThreadContext* context);

  bool checkExecutable();
  void identifyFileType();
  void examineScript(ThreadContext* context, bool examineInterpreter);
  void examineElf(ThreadContext* context, bool examineInterpreter);
  bool openFile();
  bool statFile();
  bool statFileSystem();
  void setInterpreterName(const char* name);

  static constexpr std::size_t TARGET_PATH_SIZE = 4096;
  static constexpr std::size_t ARGUMENT_SIZE = 256;
  static constexpr std::size_t SIGNATURE_BYTES = 100;
  static constexpr std::size_t SCRIPT_LINE_BYTES = 128;

  std::uint32_t kind;
  std::uint32_t error;
  std::int32_t fd;
  bool ownsFd;
  bool setIdForeign;
  char* path;
  struct stat fileStatus;
  struct statvfs fileSystemStatus;
  bool fileStatusValid;
  bool fileSystemStatusValid;
  const FileSignature* signatures;
  bool isSubjectProgram;
  FileExaminer* interpreterExaminer;
  char* interpreterTargetPath;
  char* interpreterName;
  char* interpreterArgument;
  bool notRegularFile;
  bool interpreterFailed;
  FileExaminer* parent;
  std::uint32_t machineKind;
  std::uint32_t pathBorrowed;
  std::uint32_t interpreterTargetPathBorrowed;
  std::uint32_t interpreterNameBorrowed;
  std::uint32_t interpreterArgumentBorrowed;

 private:
  bool setIdForeignKnown = false;
  bool examineInterpreterFile(ThreadContext* context, FileExaminer* examiner, bool examineInterpreter);
};

// The log line for a program path that cannot be used, by errno: EACCES, ENOENT, EINVAL
// and ELOOP have lines of their own, any other value the "Unknown problem" line.
void logProgramPathProblem(const char* path, int error);

// When fd is the translator's own log file, moves the log's descriptor out of the way so
// that the subject can take the number (before its close, dup, dup2 and dup3 touch it).
void vacateTranslatorDescriptor(int fd);

// Whether the thread's system call ran to its end (it was not interrupted to be issued again).
bool hasSyscallCompleted(ThreadContext* context);
