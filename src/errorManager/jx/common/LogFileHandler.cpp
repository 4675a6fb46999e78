/*
 * Writes log text to a descriptor that is chosen on the first write: standard output, standard
 * error, a file per process or one shared file. The formatting functions all pass through
 * writeWithOptionalErrorChecking, which opens the log while fd is -1 and then writes the bytes.
 * The open functions leave their outcome in openState, which reportError turns into a user
 * warning. If no file can be opened, standard error takes over. A per-process file that reaches
 * the size limit is closed, and the next write opens a new one.
 */
#include "errorManager/jx/common/LogFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/Report.h"
#include "errorManager/jx/common/UserMessages.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/FileDescriptors.h"

extern char** environ;

// Constant-initialised, so reports made by other files' static initialisers find it ready.
LogFileHandler logFileHandler;

namespace {

constexpr char logFileBaseName[] = "brannok-vexa.log";
constexpr char programName[] = "brannok-vexa";
constexpr char headerRule[] = "----------------------------\n";

// A path without a slash is returned whole; "/usr/bin/app" gives "app". The result points into the
// argument, so it lives only as long as that does.
const char* lastPathComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// The descriptor is not closed here, so destructors that run later can still write to the log.
LogFileHandler::~LogFileHandler() {}

const char* LogFileHandler::directory() const {
  if (ErrorManagerLinks::configurationFront == nullptr) return ErrorManagerSwitchDefaults::logfilePath;
  // A null path counts as an empty one, which directoryReadyForOpen turns into standard error.
  return LOGFILE_PATH != nullptr ? LOGFILE_PATH : "";
}

// Needs the process-emulation object, which directoryReadyForOpen checks first. Program "app" with
// process number 1234 and counter 0 gives a name ending in ".log.app.1234.0"; a name too long for
// the buffer is cut.
void LogFileHandler::buildFileName(int counter) {
  std::snprintf(fileName, sizeof fileName, "%s/%s.%s.%d.%d", directory(), logFileBaseName,
                lastPathComponent(ErrorManagerLinks::processEmulation->subjectProgramPath()),
                static_cast<int>(getpid()), counter);
}

void LogFileHandler::buildSingleFileName() {
  std::snprintf(fileName, sizeof fileName, "%s/%s", directory(), logFileBaseName);
}

// With check false no failure is reported and the result is true in every case. With check true,
// false can also mean that the open failed although the text itself reached standard error.
bool LogFileHandler::writeWithOptionalErrorChecking(const char* bytes, int length, bool check) {
  bool result = true;
  if (fd == -1) {
    openState = OPEN_OK;
    if (ErrorManagerLinks::configurationFront == nullptr) {
      fd = 2;
    } else if (LOGFILE_STREAM == 2) {
      fd = 2;
    } else if (LOGFILE_STREAM == 1) {
      fd = 1;
    } else {
      if (LOGFILE_STREAM == 3)
        openSingleLogFile();
      else
        openLogFile();
      if (fd == -1) {
        // Standard error for the rest of the process.
        fd = 2;
        // fd is already 2 at this point, so a log write made while the warning is reported does
        // not try the open again.
        if (check) {
          result = false;
          reportError();
        }
        // Cleared only after reportError, whose message about the shared file names it.
        fileName[0] = '\0';
        perProcessFileOpen = false;
      }
    }
  }
  // Empty text, or the negative length of a failed format, still opens the log but writes nothing.
  if (length < 1) return result;

  int error = 0;
  long written = 0;
  if (!writeBytes(bytes, length, &error, &written) && check) {
    if (error == ENOSPC)
      reportUserWarning(UserMessages::e0018FilesystemFull);
    else
      reportUserWarning(UserMessages::e0012CannotWriteLogFile, BuildInfo::productName, fileName, std::strerror(error),
                        error);
    return false;
  }
  // An unchecked write that failed gets here with written at -1, which must not be added to the
  // unsigned total.
  if (written > 0) {
    bytesWritten += static_cast<std::uint64_t>(written);
    // The size is tested after the write, so a file can pass the limit by its last write: with a
    // limit of 1000, 990 bytes plus 20 makes 1010 and closes it. Setting fd to -1 makes the next
    // write open a file under the first free counter.
    if (perProcessFileOpen && LOGFILE_MAX_SIZE != 0 && bytesWritten >= LOGFILE_MAX_SIZE) {
      close(fd);
      fd = -1;
      perProcessFileOpen = false;
    }
  }
  return result;
}

bool LogFileHandler::writeBytes(const char* bytes, int length, int* error, long* written) {
  ssize_t result;
  if (ATOMIC_WRITES_TO_LOG) {
    sigset_t previous;
    sigemptyset(&previous);
    static_assert(sizeof allSignals == sizeof(sigset_t), "allSignals is a whole signal set");
    // Signals are blocked before the mutex is taken; otherwise a handler that logs on this thread
    // could wait for a mutex the thread itself holds. For the same reason the old mask comes back
    // only after the unlock.
    hostSignalMask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(allSignals), &previous);
    pthread_mutex_lock(&writeMutex);
    result = write(fd, bytes, length);
    *error = errno;
    pthread_mutex_unlock(&writeMutex);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  } else {
    result = write(fd, bytes, length);
    *error = errno;
  }
  *written = result;
  return result != -1;
}

bool LogFileHandler::writeFormattedList(bool check, const char* format, va_list args) {
  char buffer[formatBufferSize];
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  // vsnprintf returns the length the full text would have had, so longer text is cut to what the
  // buffer holds without its final null.
  if (length > formatBufferSize - 1) length = formatBufferSize - 1;
  return writeWithOptionalErrorChecking(buffer, length, check);
}

bool LogFileHandler::writeFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool result = writeFormattedList(true, format, args);
  va_end(args);
  return result;
}

bool LogFileHandler::writeFormattedQuietly(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool result = writeFormattedList(false, format, args);
  va_end(args);
  return result;
}

bool writeFormattedToLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool result = logFileHandler.writeFormattedList(true, format, args);
  va_end(args);
  return result;
}

// The checks before either kind of file is opened. False when there is nothing to open:
// too early (no process-emulation object), the log directory is not writable, or an
// empty directory text, which sends the log to standard error.
bool LogFileHandler::directoryReadyForOpen() {
  if (ErrorManagerLinks::processEmulation == nullptr) {
    openState = OPEN_TOO_EARLY;
    return false;
  }
  const char* logDirectory = directory();
  // An empty directory is not an error: openState stays OPEN_OK and fd is set, so the caller sees
  // an open log and gives no warning.
  if (logDirectory[0] == '\0') {
    fileName[0] = '\0';
    fd = 2;
    return false;
  }
  if (access(logDirectory, W_OK) != 0) {
    openState = OPEN_DIRECTORY_NOT_WRITABLE;
    return false;
  }
  return true;
}

void LogFileHandler::openLogFile() {
  if (!directoryReadyForOpen()) return;
  for (int counter = 0;; ++counter) {
    if (counter == uniqueNameAttempts) {
      openState = OPEN_NO_UNIQUE_NAME;
      return;
    }
    buildFileName(counter);
    // O_EXCL refuses a name that already exists, even as a symbolic link, so an earlier file is
    // never reused and the loop tries the next counter. Errors other than a full or read-only
    // filesystem also move on, up to uniqueNameAttempts. Mode 0600 matters because the header
    // contains the whole environment.
    int descriptor = open(fileName, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (descriptor != -1) {
      useDescriptor(descriptor);
      perProcessFileOpen = true;
      writeHeader(fd);
      return;
    }
    if (errno == ENOSPC) {
      openState = OPEN_FILESYSTEM_FULL;
      return;
    }
    if (errno == EROFS) {
      openState = OPEN_READ_ONLY_FILESYSTEM;
      return;
    }
  }
}

void LogFileHandler::openSingleLogFile() {
  if (!directoryReadyForOpen()) return;
  buildSingleFileName();
  // Other users may write the directory: follow no link planted under the name, do not
  // wait on a planted FIFO, and append only to a regular file.
  int descriptor = open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (descriptor == -1) {
    if (errno == ENOSPC)
      openState = OPEN_FILESYSTEM_FULL;
    else if (errno == EROFS)
      openState = OPEN_READ_ONLY_FILESYSTEM;
    else {
      openState = OPEN_SHARED_FILE_FAILED;
      // Kept because reportError runs later, when other calls may have changed errno.
      savedErrno = errno;
    }
    return;
  }
  // The check is made on the open descriptor rather than the name, so it applies to the very file
  // that will be written.
  struct stat status;
  int refused = 0;
  if (fstat(descriptor, &status) != 0)
    refused = errno;
  else if (!S_ISREG(status.st_mode))
    refused = EINVAL;
  if (refused != 0) {
    close(descriptor);
    openState = OPEN_SHARED_FILE_FAILED;
    savedErrno = refused;
    return;
  }
  // Non-blocking mode was needed only for the open; it is removed so that later writes behave as
  // on an ordinary descriptor.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  useDescriptor(descriptor);
}

void LogFileHandler::useDescriptor(int descriptor) {
  // fd is set before the move is tried, so the report of a failed move already has a descriptor to
  // go to.
  fd = descriptor;
  opened = true;
  int moved = moveFileDescriptorHigh(descriptor, false);
  if (moved == -1)
    reportLogRecord("Could not dup() log fd, continuing with original (%d).", descriptor);
  else
    fd = moved;
}

// Writes only to a file that useDescriptor made current, and relies on the process-emulation
// object that was checked before the open.
void LogFileHandler::writeHeader(int descriptor) {
  if (descriptor != fd || !opened) return;
  fdPrintf(descriptor, "[Start of log (to fd %d): ", descriptor);
  if (const ErrorManagerLinks::ConfigurationFront* front = ErrorManagerLinks::configurationFront) {
    char* const* words = front->subjectArgv();
    for (int i = 0; words != nullptr && i < front->subjectArgc(); ++i) fdPrintf(descriptor, " %s", words[i]);
  }
  fdPrintf(descriptor, "]\n%s\n%s\n", BuildInfo::versionBanner(), BuildInfo::buildInformation());
  fdPrintf(descriptor, "%s", headerRule);

  struct timeval now;
  gettimeofday(&now, nullptr);
  char created[64];
  time_t seconds = now.tv_sec;
  if (ctime_r(&seconds, created) == nullptr) created[0] = '\0';
  fdPrintf(descriptor, "Log Created at: %s\n", created);

  struct timeval start = ErrorManagerLinks::processEmulation->processStartTime();
  fdPrintf(descriptor, "Base time stamp: %ld.%ld\n", static_cast<long>(start.tv_sec), static_cast<long>(start.tv_usec));
  long offsetSeconds = static_cast<long>(now.tv_sec - start.tv_sec);
  long offsetMicroseconds = static_cast<long>(now.tv_usec - start.tv_usec);
  // Borrows a second when the microseconds come out negative: from 10 s 900000 to 12 s 100000
  // gives 2 and -800000, which becomes 1 and 200000.
  if (offsetMicroseconds < 0) {
    offsetSeconds -= 1;
    offsetMicroseconds += 1000000;
  }
  fdPrintf(descriptor, "Current time offset: %ld.%ld\n%s", offsetSeconds, offsetMicroseconds, headerRule);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) fdPrintf(descriptor, "%s\n", *entry);
  fdPrintf(descriptor, "END_HEADER\n\n");

  struct stat status;
  // The header bypasses the byte count kept by the normal write path, so the count starts from the
  // file's real size. This also drops the total of a previous file that was closed at the limit.
  if (fstat(descriptor, &status) == 0) bytesWritten = static_cast<std::uint64_t>(status.st_size);
}

// Has to run before fileName is cleared and openState is reset by the next open. OPEN_OK falls to
// the default and reports nothing.
void LogFileHandler::reportError() {
  switch (openState) {
    case OPEN_NO_UNIQUE_NAME:
      reportUserWarning(UserMessages::e0017NoUniqueLogName);
      break;
    case OPEN_DIRECTORY_NOT_WRITABLE:
      reportUserWarning(UserMessages::e0015LogDirectoryNotWritable, directory());
      break;
    case OPEN_TOO_EARLY:
      reportUserWarning(UserMessages::e0016LogOpenUnexpected, programName);
      break;
    case OPEN_READ_ONLY_FILESYSTEM:
      reportUserWarning(UserMessages::e0019FilesystemNotWritable);
      break;
    case OPEN_FILESYSTEM_FULL:
      reportUserWarning(UserMessages::e0018FilesystemFull);
      break;
    case OPEN_SHARED_FILE_FAILED:
      reportUserWarning(UserMessages::sharedLogOpenFailed, fileName, std::strerror(savedErrno), savedErrno);
      break;
    default:
      break;
  }
}
