/*
 * Decides whether a file can be executed, and whether as a subject program or as one of the host.
 * The examination checks access, recognises the content by its first bytes, offers the path to the
 * process emulation and then reads what a script or an ELF program says about its interpreter,
 * which a second examiner linked to the first may check. The steps talk through the object's
 * fields: error stays 0 until a step stores an errno value, and later steps use the descriptor and
 * status that earlier ones filled in. The order in examine therefore matters. After a failed start
 * the same fields select the message that ends the process. Two small helpers for system calls
 * close the code.
 */
#include "fuse/common/FileExaminer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binUtils/fileLoader-elf/ELFFilePeeker.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/common/AnchoredPath.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/DescriptorPlacement.h"
#include "utilities/common/PermissionBits.h"

// The ELF magic is split into two literals because E is a hexadecimal digit and would otherwise be
// taken into the \x7f escape. The fifth byte is the ELF class, 1 for 32-bit and 2 for 64-bit, so
// an ELF file of another class matches nothing. The last entry ends the loop in identifyFileType
// and must stay last.
const FileSignature fileSignatures[] = {
    {FILE_KIND_ELF, "\x7f" "ELF\x01", 0, 5},
    {FILE_KIND_ELF, "\x7f" "ELF\x02", 0, 5},
    {FILE_KIND_SCRIPT, "#!", 0, 2},
    {FILE_KIND_END, nullptr, 0, 0},
};

namespace {

constexpr int PATH_TYPE_SPECIAL = 4;
constexpr unsigned long MOUNT_NOSUID = 2;  // ST_NOSUID
constexpr unsigned long MOUNT_NOEXEC = 8;  // ST_NOEXEC

// A newline is not a blank, so skipping blanks in a script's first line cannot run on into the
// second.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

char* copyText(const char* text) {
  const std::size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

// The path is only borrowed: pathBorrowed starts at 1, so the caller's text must outlive the
// examiner unless checkSpecialFile replaces it. The other texts start as null and owned, which
// makes deleting them harmless when they were never set. A descriptor passed in stays the caller's
// to close.
FileExaminer::FileExaminer(const char* examinedPath, int descriptor, const FileSignature* table,
                           FileExaminer* parentExaminer)
    : kind(FILE_KIND_UNKNOWN),
      error(0),
      fd(descriptor),
      ownsFd(descriptor == -1),
      setIdForeign(false),
      path(const_cast<char*>(examinedPath)),
      fileStatus(),
      fileSystemStatus(),
      fileStatusValid(false),
      fileSystemStatusValid(false),
      signatures(table),
      isSubjectProgram(false),
      interpreterExaminer(nullptr),
      interpreterTargetPath(nullptr),
      interpreterName(nullptr),
      interpreterArgument(nullptr),
      notRegularFile(false),
      interpreterFailed(false),
      parent(parentExaminer),
      machineKind(ELF_MACHINE_UNSUPPORTED),
      pathBorrowed(1),
      interpreterTargetPathBorrowed(0),
      interpreterNameBorrowed(0),
      interpreterArgumentBorrowed(0) {}

// The interpreter's examiner goes last although its path may point into interpreterTargetPath,
// freed above. That is sound only because its destructor leaves a borrowed path alone.
FileExaminer::~FileExaminer() {
  if (ownsFd && fd != -1) close(fd);
  if (pathBorrowed == 0) delete[] path;
  if (interpreterTargetPathBorrowed == 0) delete[] interpreterTargetPath;
  if (interpreterNameBorrowed == 0) delete[] interpreterName;
  if (interpreterArgumentBorrowed == 0) delete[] interpreterArgument;
  delete interpreterExaminer;
}

// Does nothing when a descriptor is already there, so each step that needs the file can call it
// first. On failure fd stays -1 and a later call tries again, which examine relies on after path
// has been rewritten.
bool FileExaminer::openFile() {
  if (fd != -1) return true;
  // Opened through an anchored path, so that a link put in place of one of its directories
  // since the path was jailed cannot lead the open out of the world (such a change reads
  // as a file that is not there).
  AnchoredPath anchored;
  int answer = anchored.anchor(path, ANCHOR_LAST_FOLLOWED);
  if (answer == ANCHOR_PATH_CHANGED) answer = ENOENT;
  if (answer == 0) {
    fd = open(anchored.hostPath(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) answer = errno;
  }
  if (answer != 0) {
    error = static_cast<std::uint32_t>(answer);
    return false;
  }
  ownsFd = true;
  return true;
}

// With an open descriptor the status is that of the very file that will be read, even if the path
// has come to name another one since.
bool FileExaminer::statFile() {
  const int result = fd > 0 ? fstat(fd, &fileStatus) : stat(path, &fileStatus);
  if (result != 0) {
    error = static_cast<std::uint32_t>(errno);
    return false;
  }
  fileStatusValid = true;
  return true;
}

// Needs fileStatus to be filled in first, because the device number decides whether the parent's
// answer can be reused. A script and its interpreter on the same device thus cost one query
// instead of two.
bool FileExaminer::statFileSystem() {
  if (parent != nullptr && parent->fileSystemStatusValid && parent->fileStatusValid &&
      parent->fileStatus.st_dev == fileStatus.st_dev) {
    fileSystemStatus = parent->fileSystemStatus;
  } else if ((fd > 0 ? fstatvfs(fd, &fileSystemStatus) : statvfs(path, &fileSystemStatus)) != 0) {
    error = static_cast<std::uint32_t>(errno);
    return false;
  }
  fileSystemStatusValid = true;
  return true;
}

// The text is copied because a script's interpreter name sits in a local buffer that ends with
// examineScript.
void FileExaminer::setInterpreterName(const char* name) {
  if (interpreterNameBorrowed == 0) delete[] interpreterName;
  interpreterName = copyText(name);
  interpreterNameBorrowed = 0;
}

// Status comes before file system status, which compares device numbers. Success does not clear an
// earlier error, so a caller that tries again must reset error itself.
bool FileExaminer::checkExecutable() {
  if (!openFile()) return false;
  if (!fileStatusValid && !statFile()) return false;
  if (!fileSystemStatusValid && !statFileSystem()) return false;
  if (!S_ISREG(fileStatus.st_mode)) {
    error = EACCES;
    notRegularFile = true;
    return false;
  }
  // Only the execute bits that apply to the caller count. With mode 0750, a mask of 0070 leaves
  // 0010 and the file may run, while a mask of 0007 leaves 0 and it is refused.
  const bool executable = (fileStatus.st_mode & effectivePermissionBits(fileStatus) & 0111) != 0;
  // A file system mounted noexec refuses the file whatever its mode bits say.
  if (!executable || (fileSystemStatus.f_flag & MOUNT_NOEXEC) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

// Takes the first signature that matches. An empty file, a failed read and unknown content all end
// as FILE_KIND_UNKNOWN with ENOEXEC.
void FileExaminer::identifyFileType() {
  if (!openFile()) {
    kind = FILE_KIND_UNKNOWN;
    return;
  }
  unsigned char head[SIGNATURE_BYTES];
  // Reading at a given offset leaves the file position alone, which matters when the descriptor
  // belongs to the caller.
  const ssize_t got = pread(fd, head, sizeof head, 0);
  kind = FILE_KIND_UNKNOWN;
  if (got > 0) {
    for (const FileSignature* signature = signatures; signature->kind != FILE_KIND_END; ++signature) {
      // A signature reaching past the bytes read is skipped, since the rest of head is
      // uninitialised. For a file of 3 bytes, 0 + 5 > 3 rules out ELF but 0 + 2 still allows a
      // script.
      if (signature->offset + signature->length > static_cast<std::size_t>(got)) continue;
      if (std::memcmp(head + signature->offset, signature->bytes, signature->length) == 0) {
        kind = signature->kind;
        return;
      }
    }
  }
  error = ENOEXEC;
}

// May run twice in one examination: for a path the host does not have, and again once the file has
// been identified. True means that the decision is made and error tells which way.
bool FileExaminer::checkSpecialFile(ThreadContext* context) {
  if (kind == FILE_KIND_SCRIPT) return false;
  char* transformed = new char[TARGET_PATH_SIZE];
  const int type = theFuse->transformPath(context, path, transformed, TARGET_PATH_SIZE, 0);
  // A negative result is a negated errno value, so -13 becomes error 13.
  if (type < 0) {
    kind = FILE_KIND_UNKNOWN;
    error = static_cast<std::uint32_t>(-type);
    delete[] transformed;
    return true;
  }
  if (type != PROC_PATH_UNCHANGED && type != PATH_TYPE_SPECIAL)
    reportInternalError("Reached a section of a function which has not yet been implemented.");
  transformed[TARGET_PATH_SIZE - 1] = '\0';
  // The old path can go only now, after transformPath has read it. On a second run it is the
  // buffer the first run allocated, which pathBorrowed being 0 tells.
  if (pathBorrowed == 0) delete[] path;
  path = transformed;
  pathBorrowed = 0;
  // The path has been replaced by this point even though the answer is false, so the caller goes
  // on with the new text.
  if (type == PROC_PATH_UNCHANGED) return false;
  kind = FILE_KIND_SPECIAL;
  error = 0;
  isSubjectProgram = true;
  return true;
}

// The interpreter is examined with false, so the check does not go on to an interpreter of its
// own. Its error is copied up, and interpreterFailed records that the fault was not in the program
// itself. When no examination is asked for, the answer is true without the file being touched.
bool FileExaminer::examineInterpreterFile(ThreadContext* context, FileExaminer* examiner, bool examineInterpreter) {
  if (!examineInterpreter) return true;
  if (examiner->examine(context, false)) return true;
  interpreterFailed = true;
  error = examiner->error;
  return false;
}

// Splits the first line into an interpreter name and at most one argument. From "#! /bin/sh -e x"
// and a newline come the name "/bin/sh" and the single argument "-e x", inner blank included. A
// line without an argument leaves an empty string, not null.
void FileExaminer::examineScript(ThreadContext* context, bool examineInterpreter) {
  if (!openFile()) return;
  char line[SCRIPT_LINE_BYTES + 1];
  const ssize_t got = pread(fd, line, SCRIPT_LINE_BYTES, 0);
  line[got > 0 ? got : 0] = '\0';
  const char* end = line + (got > 0 ? got : 0);
  // The scan starts behind the two bytes of "#!", which identifyFileType has already matched.
  const char* at = line + 2;
  while (at < end && isBlank(*at)) ++at;
  const char* nameStart = at;
  while (at < end && !isBlank(*at) && *at != '\n') ++at;
  const char* nameEnd = at;
  while (at < end && isBlank(*at)) ++at;
  const char* argumentStart = at;
  while (at < end && *at != '\n') ++at;
  // The interpreter must start, and the line must end, within the bytes read.
  if (nameStart == nameEnd || at >= end) {
    error = ENOEXEC;
    return;
  }
  char name[SCRIPT_LINE_BYTES + 1];
  std::memcpy(name, nameStart, static_cast<std::size_t>(nameEnd - nameStart));
  name[nameEnd - nameStart] = '\0';
  // At most 128 bytes were read, so the argument fits in 256 and the zeros around it terminate it.
  interpreterArgument = new char[ARGUMENT_SIZE];
  std::memset(interpreterArgument, 0, ARGUMENT_SIZE);
  std::memcpy(interpreterArgument, argumentStart, static_cast<std::size_t>(at - argumentStart));
  setInterpreterName(name);

  interpreterTargetPath = new char[TARGET_PATH_SIZE];
  interpreterTargetPath[0] = '\0';
  const int jailed = BaseFuse::jailSubjectPath(name, interpreterTargetPath, TARGET_PATH_SIZE,
                                               BaseFuse::CANONICALISE_FOLLOW_ALL, nullptr);
  if (jailed != 0) {
    error = static_cast<std::uint32_t>(jailed);
    return;
  }
  // This examiner is kept as a member because checkPermissions asks it later on the script's
  // behalf. Passing this as the parent lets it reuse the file system status.
  interpreterExaminer = new FileExaminer(interpreterTargetPath, -1, signatures, this);
  if (!examineInterpreterFile(context, interpreterExaminer, examineInterpreter)) return;
  // An interpreter that is itself a script is refused. If the interpreter was not examined, its
  // kind is still unknown and isSubjectProgram becomes false.
  if (interpreterExaminer->kind == FILE_KIND_SCRIPT) error = EINVAL;
  isSubjectProgram = interpreterExaminer->isSubjectProgram;
}

// Success has two forms, told apart by isSubjectProgram: true for a program to translate, false
// with error 0 for a host program.
void FileExaminer::examineElf(ThreadContext* context, bool examineInterpreter) {
  ELFFilePeeker peeker;
  if (fd > 0)
    peeker.setupPeeker(path, false, fd);
  else
    peeker.setupPeeker(path, false, -1);
  machineKind = getElfMachineKind(&peeker);
  if (machineKind == ELF_MACHINE_UNSUPPORTED) {
    error = ENOEXEC;
    return;
  }
  if (!SubjectConventions::isSubjectBinaryKind(static_cast<int>(machineKind))) {
    isSubjectProgram = false;  // a program for the host runs natively
    return;
  }
  // A program that names no interpreter needs no further file, so the decision is complete here.
  if (peeker.interpreter == nullptr) {
    isSubjectProgram = true;
    return;
  }
  setInterpreterName(peeker.interpreter);
  interpreterTargetPath = new char[TARGET_PATH_SIZE];
  interpreterTargetPath[0] = '\0';
  // Without a base root there is nothing to jail against, so the interpreter's path is just put
  // behind the configured root: "/r" and "/lib/ld.so" give "/r/lib/ld.so". With a base root the
  // path is resolved inside it instead.
  if (BaseFuse::getWorldRootLength(BaseFuse::BASE_WORLD_ROOT) == 0) {
    const char* root = theFuse != nullptr ? theFuse->getInterpreterFsRoot() : "";
    std::snprintf(interpreterTargetPath, TARGET_PATH_SIZE, "%s%s", root != nullptr ? root : "", peeker.interpreter);
  } else {
    const int jailed = BaseFuse::jailSubjectPath(peeker.interpreter, interpreterTargetPath, TARGET_PATH_SIZE,
                                                 BaseFuse::CANONICALISE_FOLLOW_ALL, nullptr);
    if (jailed != 0) {
      error = static_cast<std::uint32_t>(jailed);
      return;
    }
  }
  // Unlike a script's, this examiner lives only for the check, so interpreterExaminer stays null
  // and checkPermissions judges the program's own status.
  FileExaminer interpreter(interpreterTargetPath, -1, signatures, this);
  if (examineInterpreterFile(context, &interpreter, examineInterpreter)) isSubjectProgram = true;
}

// Control runs on error rather than on the return values of the steps. A path missing on the host
// is not final, since the process emulation may answer it or rewrite it to one that exists.
bool FileExaminer::examine(ThreadContext* context, bool examineInterpreter) {
  checkExecutable();
  if (error == ENOENT) {
    if (checkSpecialFile(context)) return error == 0;
    // The ENOENT of the first try must be cleared, or the successful second check would still
    // count as a failure.
    error = 0;
    checkExecutable();
  }
  if (error != 0) return false;
  identifyFileType();
  if (kind == FILE_KIND_UNKNOWN) return false;
  if (checkSpecialFile(context)) return error == 0;
  if (!statFile()) return false;
  if (kind == FILE_KIND_SCRIPT)
    examineScript(context, examineInterpreter);
  else if (kind == FILE_KIND_ELF)
    examineElf(context, examineInterpreter);
  if (error != 0) return false;
  // Needing other credentials is an error here only on a nosuid mount; otherwise the examination
  // succeeds and checkPermissions still reports the need.
  if (checkPermissions() && fileSystemStatusValid && (fileSystemStatus.f_flag & MOUNT_NOSUID) != 0) {
    error = EPERM;
    return false;
  }
  return error == 0;
}

// For a file of mode 04755 owned by user 0, the answer is true for effective user 1000 and false
// for effective user 0. When no status can be had, the answer is the initial false and is not
// kept, so a later call tries again.
bool FileExaminer::checkPermissions() {
  if (kind == FILE_KIND_SCRIPT && interpreterExaminer != nullptr) return interpreterExaminer->checkPermissions();
  if (setIdForeignKnown) return setIdForeign;
  if (!fileStatusValid) {
    // Asking for the status now could overwrite the error that the examination ended with.
    if (error != 0) return setIdForeign;
    if (!statFile()) return setIdForeign;
  }
  setIdForeign = ((fileStatus.st_mode & S_ISGID) != 0 && fileStatus.st_gid != getegid()) ||
                 ((fileStatus.st_mode & S_ISUID) != 0 && fileStatus.st_uid != geteuid());
  setIdForeignKnown = true;
  return setIdForeign;
}

namespace {

constexpr char NOT_SUBJECT_LOG[] =
    "File '%s' is not a valid x86 binary. The file may be a Tarsel binary. Please check the type of the file.";
// The texts come in pairs: the log line names the examined path, which may have been rewritten,
// and the numbered message names the program as the user gave it.
constexpr char NOT_SUBJECT_ERROR[] =
    "[Error: 0003] File '%s' is not a valid x86 binary. The file may be a Tarsel binary. Please check the type of "
    "the file.";
constexpr char DATA_FILE_LOG[] =
    "x86 binary '%s' is not a valid binary. It may be a data file. Please check that the file is an executable "
    "binary.";
constexpr char DATA_FILE_ERROR[] =
    "[Error: 0006] x86 binary '%s' is not a valid binary. It may be a data file. Please check that the file is an "
    "executable binary.";

}  // namespace

void logProgramPathProblem(const char* path, int error) {
  switch (error) {
    case EACCES:
      reportLogRecord("Access denied for x86 binary '%s'. Please check the permissions on the file.", path);
      break;
    case ENOENT:
      reportLogRecord(
          "Cannot not find path to x86 binary '%s'. Please check that the file exists, the path is valid and that "
          "the permissions on the path are correct.",
          path);
      break;
    case EINVAL:
      reportLogRecord(DATA_FILE_LOG, path);
      break;
    case ELOOP:
      reportLogRecord(
          "Too many symbolic link loops encountered for x86 binary '%s'. Please check for loops in any symbolic "
          "links in the path to the binary and try again.",
          path);
      break;
    default:
      reportLogRecord("Unknown problem with file '%s' and type '%d'.", path, error);
      break;
  }
}

// Should control come back from a report inside the switch, the general report and
// terminateProcess at the end still keep the function from returning.
void FileExaminer::handleStartupError(const char* name) {
  // An interpreter that cannot run makes the program a file that cannot run, whatever
  // the interpreter's own error was (a missing one included).
  if (interpreterFailed) {
    reportLogRecord(DATA_FILE_LOG, path);
    reportUserError(DATA_FILE_ERROR, name);
  }
  const int code = static_cast<int>(error);
  switch (code) {
    case 0:
      // Without an error, what remains to complain about is a file that is not a subject program.
      if (!isSubjectProgram) {
        reportLogRecord(NOT_SUBJECT_LOG, path);
        reportUserError(NOT_SUBJECT_ERROR, name);
      }
      break;
    case ENOENT:
      logProgramPathProblem(path, code);
      reportUserError(
          "[Error: 0008] Cannot access x86 binary '%s'. Please check that the file exists, the path to the file is "
          "valid and that the permissions on the path are correct.",
          name);
      break;
    case ENOEXEC:
      // An unknown kind means that no signature matched. Otherwise the file was recognised but
      // cannot be used, such as an ELF file for an unsupported machine or a script with a
      // malformed first line.
      if (kind == FILE_KIND_UNKNOWN) {
        reportLogRecord(DATA_FILE_LOG, path);
        reportUserError(DATA_FILE_ERROR, name);
      }
      reportLogRecord(NOT_SUBJECT_LOG, path);
      reportUserError(NOT_SUBJECT_ERROR, name);
      break;
    case EACCES:
      if (notRegularFile) {
        reportLogRecord(
            "x86 binary '%s' is not a valid file. It may be a directory. Please check that the file is an "
            "executable binary.",
            path);
        reportUserError(
            "[Error: 0007] x86 binary '%s' is not a valid file. It may be a directory. Please check that the file "
            "is an executable binary.",
            name);
      }
      logProgramPathProblem(path, code);
      reportUserError("[Error: 0002] Access denied for x86 binary '%s'. Please check the permissions on the file.",
                      name);
      break;
    // Among others, this is the value examineScript stores when a script names another script as
    // its interpreter.
    case EINVAL:
      logProgramPathProblem(path, code);
      reportUserError(DATA_FILE_ERROR, name);
      break;
    case ELOOP:
      logProgramPathProblem(path, code);
      reportUserError(
          "[Error: 0009] Too many symbolic link loops encountered for x86 binary '%s'. Please check for loops in "
          "any symbolic links in the path to the binary and try again.",
          name);
      break;
    default:
      break;
  }
  logProgramPathProblem(path, code);
  reportUserError("[Error: 0010] Unknown problem with file '%s'. Please save the log file '%s' and contact Zelkor "
                  "support.",
                  name, logFileHandler.fileName);
  terminateProcess(1);
}

// If the log is open on 5 and the subject is about to use 5, the log moves and its new number is
// stored, so later records still reach it. Negative numbers are turned away before the comparison.
void vacateTranslatorDescriptor(int fd) {
  if (fd < 0 || fd != logFileHandler.fd || !logFileHandler.opened) return;
  logFileHandler.fd = vacateFileDescriptor(fd);
}

bool hasSyscallCompleted(ThreadContext* context) { return context->syscallInterrupted == 0; }
