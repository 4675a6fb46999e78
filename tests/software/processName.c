// The process name as the program sets it and reads it back: prctl(PR_SET_NAME) and writes
// to /proc/self/comm, each followed by comm (the process's, its thread's and thread-self's),
// status's Name line, stat's second field and PR_GET_NAME.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static void readText(const char* path, char* text, size_t size) {
  text[0] = '\0';
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    snprintf(text, size, "(open failed)");
    return;
  }
  ssize_t length = read(fd, text, size - 1);
  close(fd);
  text[length < 0 ? 0 : length] = '\0';
}

// Newlines shown as <newline>, so that a name holding one is visible (status shows one as
// the two characters \n).
static void show(const char* label, const char* text) {
  printf("%s: \"", label);
  for (; *text != '\0'; ++text) {
    if (*text == '\n')
      printf("<newline>");
    else
      putchar(*text);
  }
  printf("\"\n");
}

static void report(const char* after) {
  char text[4096];
  char path[64];
  printf("after %s\n", after);
  readText("/proc/self/comm", text, sizeof text);
  show("  comm", text);
  snprintf(path, sizeof path, "/proc/self/task/%ld/comm", (long)syscall(SYS_gettid));
  readText(path, text, sizeof text);
  show("  task comm", text);
  readText("/proc/thread-self/comm", text, sizeof text);
  show("  thread-self comm", text);
  readText("/proc/self/status", text, sizeof text);
  *strchr(text, '\n') = '\0';
  show("  status", text);
  readText("/proc/self/stat", text, sizeof text);
  char* open = strchr(text, '(');
  char* close = strrchr(text, ')');
  if (open != NULL && close != NULL) close[1] = '\0';
  show("  stat", open != NULL ? open : text);
  char name[17] = {0};
  prctl(PR_GET_NAME, name);
  show("  PR_GET_NAME", name);
}

static void writeComm(const char* path, const char* text) {
  int fd = open(path, O_WRONLY);
  ssize_t written = fd < 0 ? -1 : write(fd, text, strlen(text));
  printf("write %zu bytes to %s: %zd\n", strlen(text), path, written);
  if (fd >= 0) close(fd);
}

int main(void) {
  report("start");
  prctl(PR_SET_NAME, "renamed");
  report("PR_SET_NAME renamed");
  prctl(PR_SET_NAME, "a name longer than fifteen");
  report("PR_SET_NAME of a long name");
  writeComm("/proc/self/comm", "written\n");
  report("a write to comm");
  writeComm("/proc/thread-self/comm", "twenty characters!!!");
  report("a long write to thread-self comm");
  return 0;
}
