// The x86 handler a sandbox registers for the installed system (binfmt-sandbox ppc64
// --installed BUILD --start), with the registration's own flags: P keeps the program's
// argument 0 after its path, O has the kernel open the program and hand the descriptor over
// in the auxiliary vector (AT_EXECFD), C takes the program's credentials (AT_SECURE).
//
// The translator is a PowerPC program that the kernel hands on to qemu-ppc64's handler, and
// a kernel refuses a second handler once one has taken the program's descriptor (and
// qemu-ppc64 would take an AT_EXECFD as its own program). This native program stands in
// between: registered as the translator's path followed by ".open-binary", it executes the
// translator with the descriptor as the start option -d and a secure start as -secure, in
// front of the words the kernel gave:
//   TRANSLATOR -dN [-secure] PROGRAM-PATH [ARGUMENT-0] ARGUMENTS...
// Without AT_EXECFD (a registration without O) the words are handed on unchanged.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  static const char suffix[] = ".open-binary";
  const size_t suffixLength = sizeof suffix - 1;
  const size_t length = argc > 0 ? strlen(argv[0]) : 0;
  if (length <= suffixLength || strcmp(argv[0] + length - suffixLength, suffix) != 0) {
    fprintf(stderr, "binfmt-open-handler: not started as a path ending in %s\n", suffix);
    return 126;
  }
  char* translator = strndup(argv[0], length - suffixLength);
  char** words = calloc((size_t)argc + 3, sizeof *words);
  if (translator == NULL || words == NULL) return 126;
  int count = 0;
  words[count++] = translator;
  errno = 0;
  const unsigned long descriptor = getauxval(AT_EXECFD);
  char option[32];
  if (errno == 0) {
    snprintf(option, sizeof option, "-d%lu", descriptor);
    words[count++] = option;
    if (getauxval(AT_SECURE) == 1) words[count++] = "-secure";
  }
  for (int i = 1; i < argc; ++i) words[count++] = argv[i];
  words[count] = NULL;
  execve(translator, words, environ);
  fprintf(stderr, "binfmt-open-handler: %s: %s\n", translator, strerror(errno));
  return 126;
}
