#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>

// The process's log destination: one file per translated process (rolled at a size
// limit), one shared file, standard output or standard error. The destination is chosen
// at the first write from the switches in force then and kept for the process.
class LogFileHandler {
 public:
  // What the last open attempt gave; reportError prints the message for it.
  enum OpenState {
    OPEN_OK = 0,
    OPEN_NO_UNIQUE_NAME = 1,          // 100000 names tried
    OPEN_DIRECTORY_NOT_WRITABLE = 2,  // access(W_OK) failed
    OPEN_TOO_EARLY = 3,               // the process emulation does not exist yet
    OPEN_READ_ONLY_FILESYSTEM = 4,    // EROFS
    OPEN_FILESYSTEM_FULL = 5,         // ENOSPC
    OPEN_SHARED_FILE_FAILED = 6,      // any other failure of the shared file (savedErrno)
  };
  static constexpr int uniqueNameAttempts = 100000;
  static constexpr int fileNameSize = 4096;
  static constexpr int formatBufferSize = 4096;

  constexpr LogFileHandler()
      : fd(-1),
        fileName{},
        opened(false),
        openState(OPEN_OK),
        savedErrno(0),
        bytesWritten(0),
        writeMutex PTHREAD_MUTEX_INITIALIZER,
        allSignals{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull,
                   ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull},
        perProcessFileOpen(false) {}
  // Leaves the descriptor open: records written during exit still reach it.
  virtual ~LogFileHandler();
  LogFileHandler(const LogFileHandler&) = delete;
  LogFileHandler& operator=(const LogFileHandler&) = delete;

  // fileName := "<directory>/brannok-vexa.log.<program>.<pid>.<counter>".
  virtual void buildFileName(int counter);
  // fileName := "<directory>/brannok-vexa.log".
  virtual void buildSingleFileName();

  // Opens the destination when none is open, writes with one write, counts and rolls.
  // With check set, open and write failures print their message and give false; without,
  // nothing is printed and the result is true.
  bool writeWithOptionalErrorChecking(const char* bytes, int length, bool check);
  // Formats into 4096 bytes (a longer text is written as its first 4095 characters).
  bool writeFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool writeFormattedQuietly(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The one formatter behind the three: check as for writeWithOptionalErrorChecking.
  bool writeFormattedList(bool check, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  bool directoryReadyForOpen();
  void openLogFile();        // a per-process file, with its header
  void openSingleLogFile();  // the shared file, appended to
  void writeHeader(int descriptor);
  void reportError();

  // Read directly by the crash catcher; the file layer replaces fd with a moved
  // descriptor of the same file.
  int fd;                        // -1 while no destination is open
  char fileName[fileNameSize];   // empty while the log is a standard stream
  bool opened;                   // a log file was opened
  int openState;                 // OpenState of the last open attempt
  int savedErrno;                // errno of a failed open of the shared file
  std::uint64_t bytesWritten;    // bytes in the current per-process file
  pthread_mutex_t writeMutex;    // serialises writes with ATOMIC_WRITES_TO_LOG
  std::uint64_t allSignals[16];  // every signal: the mask around a serialised write

 private:
  bool writeBytes(const char* bytes, int length, int* error, long* written);
  const char* directory() const;
  void useDescriptor(int descriptor);
  void fallBackToStandardError();

  bool perProcessFileOpen;  // fd is a per-process file, closed at the size limit
};

// The process's log.
extern LogFileHandler logFileHandler;

// logFileHandler.writeFormatted: a printf-shaped sink for crash reports and backtraces.
bool writeFormattedToLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
