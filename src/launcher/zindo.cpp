// zindo: runs a native command for a program running under brannok-vexa.
//
//   zindo [options] -- COMMAND [ARGUMENTS...]
//
// The options close descriptors (-D<n> decimal, -F<n> and -f<n> hexadecimal, as the
// translator writes them) and set the working directory (-w <path> or -w<path>). The
// command gets only the VEXA_ variables of our environment: those named
// VEXA_SUBJECT_<name> under their own name <name>, the others unchanged, and none
// beginning with VEXA_LAUNCHED. The command path is used as given, without a search of
// PATH.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The name shown in the usage text, whatever name we were started under.
const char* const NAME = "zindo";

[[noreturn]] static void usage() {
  fprintf(stderr, "Usage: %s [options] -- COMMAND [ARGUMENTS...]\n", NAME);
  fprintf(stderr, "       %s --help\n", NAME);
  fprintf(stderr, "options:\n");
  fprintf(stderr,
          "  -w <path>: set working directory to <path> (path is interpreted in relation to the "
          "Tarsel filesystem)\n");
  exit(0);
}

int main(int argc, char** argv, char** envp) {
  static const char subjectPrefix[] = "VEXA_SUBJECT_";
  static const char launchedPrefix[] = "VEXA_LAUNCHED";
  static const char ownPrefix[] = "VEXA_";
  const size_t subjectLength = sizeof subjectPrefix - 1;
  const size_t launchedLength = sizeof launchedPrefix - 1;
  const size_t ownLength = sizeof ownPrefix - 1;

  // The scan starts at our own name, so a name that looks like an option acts as one.
  // Options take effect in the order they are met.
  const char* workingDirectory = nullptr;
  int commandIndex = -1;
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    if (strcmp(word, "--") == 0) {
      commandIndex = i + 1;
      break;
    }
    if (strcmp(word, "--help") == 0) usage();
    if (strcmp(word, "-w") == 0 && i + 1 < argc) {
      workingDirectory = argv[++i];  // Consumed even when it is "--".
    } else if (strncmp(word, "-w", 2) == 0) {
      workingDirectory = word + 2;
    } else if (strncmp(word, "-D", 2) == 0 || strncmp(word, "-F", 2) == 0 || strncmp(word, "-f", 2) == 0) {
      // Leading digits only, 0 when there are none. A number beyond int names no
      // descriptor; narrowing it would close an unrelated one.
      const long fd = strtol(word + 2, nullptr, word[1] == 'D' ? 10 : 16);
      if (fd >= 0 && fd <= INT_MAX) close(static_cast<int>(fd));
    }
  }

  if (commandIndex < 0 || commandIndex >= argc) {
    fprintf(stderr, "Error: cannot find start of arguments\n");
    usage();
  }

  if (workingDirectory != nullptr && chdir(workingDirectory) != 0) {
    const int error = errno;
    fprintf(stderr, "Error: failed to set working directory to %s: ", workingDirectory);
    errno = error;
    perror("");
    exit(1);
  }

  // The new environment points into the old strings; subject variables lose their prefix.
  size_t count = 0;
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry)
    if (strncmp(*entry, ownPrefix, ownLength) == 0 && strncmp(*entry, launchedPrefix, launchedLength) != 0) ++count;
  char** environment = static_cast<char**>(malloc((count + 1) * sizeof(char*)));
  int error = ENOMEM;
  if (environment != nullptr) {
    size_t next = 0;
    for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
      if (strncmp(*entry, ownPrefix, ownLength) != 0 || strncmp(*entry, launchedPrefix, launchedLength) == 0) continue;
      environment[next++] = strncmp(*entry, subjectPrefix, subjectLength) == 0 ? *entry + subjectLength : *entry;
    }
    environment[next] = nullptr;

    execve(argv[commandIndex], &argv[commandIndex], environment);
    error = errno;
  }

  fprintf(stderr, "Error: failed to execute command %s: ", argv[commandIndex]);
  errno = error;
  perror("");
  exit(2);
}
