#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

class ThreadContext;

// The base of the process-emulation object, one per translated process.
class BaseFuse {
 public:
  virtual ~BaseFuse();

  // The daemon-link listener thread has a context of its own that the thread manager
  // never holds: its host thread id (0 while there is no listener) and that context.
  std::uint32_t listenerThreadId = 0;
  ThreadContext* listenerContext = nullptr;
  // Installs a host action for a signal (native rt_sigaction; the records are the C
  // library's). Either record may be null. Returns 0 or the failure code (an errno value).
  virtual int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) = 0;

  // The x86 world roots, which other subsystems consult before the object exists: index 0
  // is the world the subject lives in, index 1 the second root the emulation keeps; both
  // are path texts held for the process.

  // The text of world root index (0 or 1); "" until set.
  static const char* getWorldRoot(int index);

  // Replaces world root index with a copy of root.
  static void setWorldRoot(int index, const char* root);

  // True when world root index is a prefix of path, a run of "/" in the path counting as
  // one "/". An empty root matches every path.
  static bool isPathInWorldRoot(const char* path, int index);

  // How many characters of path the root's prefix covers, or -1 when it is not a prefix.
  static long worldRootPrefixLength(const char* path, int index);

  // Start options, read before the object exists.

  // How the program to run was handed over: through the auxiliary vector (AT_EXECFD,
  // binfmt_misc; consumed 0) or, when the vector has AT_ENTRY but no AT_EXECFD, through
  // leading start options (scanStartOptions). True with fd and consumed set when a
  // descriptor was found; the program path is argv[consumed + 1].
  static bool findProgramDescriptor(int argc, char** argv, char** envp, int* fd, int* consumed);

  // Leading options: "-s" skips the next word, the first "-d<decimal>" names the
  // descriptor, "-secure" makes the start secure, other words beginning "-" are skipped;
  // a word not beginning "-" or the word "-argv0" ends the scan. consumed is 1, or 2 with
  // "-secure".
  static bool scanStartOptions(int argc, char** argv, int* fd, int* consumed);

  // The auxiliary-vector half of findProgramDescriptor: true with fd when AT_EXECFD is
  // present; sawEntry tells whether AT_ENTRY is.
  static bool findExecFdInAuxv(char** envp, int* fd, bool* sawEntry);
};

// The start is secure (AT_SECURE, or "-secure"): no environment switch is read.
extern std::uint8_t secureStart;
