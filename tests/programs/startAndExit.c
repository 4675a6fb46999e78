/* Arguments, environment, standard input, atexit handlers, 1 MB through a pipe and the
 * exit status. Run with arguments and a standard input file; prints nothing that differs
 * between machines. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void first(void) { printf("atexit: registered first, runs last\n"); }
static void second(void) { printf("atexit: registered second, runs first\n"); fflush(stdout); }

static unsigned long checksum(const unsigned char* bytes, size_t length, unsigned long sum) {
  for (size_t i = 0; i < length; i++) sum = sum * 33 + bytes[i];
  return sum;
}

/* A child writes 1 MiB into a pipe in uneven pieces; the parent reads it back. */
static void megabyteThroughAPipe(void) {
  int ends[2];
  if (pipe(ends) != 0) { perror("pipe"); exit(10); }
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    static unsigned char block[4099];
    size_t sent = 0;
    while (sent < 1 << 20) {
      size_t piece = sent + sizeof block > 1 << 20 ? (1 << 20) - sent : sizeof block;
      for (size_t i = 0; i < piece; i++) block[i] = (unsigned char)((sent + i) * 7 + ((sent + i) >> 11));
      if (write(ends[1], block, piece) != (ssize_t)piece) _exit(1);
      sent += piece;
    }
    _exit(0);
  }
  close(ends[1]);
  static unsigned char buffer[65536];
  size_t total = 0;
  unsigned long sum = 5381;
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
    sum = checksum(buffer, (size_t)got, sum);
    total += (size_t)got;
  }
  int status;
  waitpid(child, &status, 0);
  printf("pipe: %zu bytes, checksum %08lx, writer status %d\n", total, sum & 0xFFFFFFFFul, WEXITSTATUS(status));
}

int main(int argc, char** argv, char** envp) {
  printf("argc %d\n", argc);
  for (int i = 1; i < argc; i++) printf("argv[%d] '%s' (%zu bytes)\n", i, argv[i], strlen(argv[i]));
  printf("argv[argc] %s\n", argv[argc] == NULL ? "null" : "not null");
  int variables = 0;
  for (char** e = envp; *e != NULL; e++) variables++;
  printf("environment: %s, PATH %s\n", variables > 0 ? "present" : "empty", getenv("PATH") ? "set" : "unset");
  setenv("CORPUS_VARIABLE", "a value", 1);
  printf("setenv: %s\n", getenv("CORPUS_VARIABLE"));
  unsetenv("CORPUS_VARIABLE");
  printf("unsetenv: %s\n", getenv("CORPUS_VARIABLE") ? "still set" : "gone");

  /* Standard input: lines, words and bytes, and the longest line. */
  char line[4096];
  unsigned lines = 0, words = 0, bytes = 0, longest = 0;
  while (fgets(line, sizeof line, stdin) != NULL) {
    size_t length = strlen(line);
    lines++;
    bytes += length;
    if (length > longest) longest = length;
    for (char* word = strtok(line, " \t\n"); word != NULL; word = strtok(NULL, " \t\n")) words++;
  }
  printf("stdin: %u lines, %u words, %u bytes, longest %u\n", lines, words, bytes, longest);

  megabyteThroughAPipe();

  /* Large output of our own: 2000 numbered lines through stdio. */
  unsigned long sum = 0;
  for (int i = 0; i < 2000; i++) sum += (unsigned long)printf("%05d %s\n", i, i % 3 ? "fizz" : "buzz");
  printf("printed %lu bytes\n", sum);

  atexit(first);
  atexit(second);
  return argc > 1 ? atoi(argv[1]) : 0;
}
