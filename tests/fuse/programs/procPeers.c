// Another translated process's /proc as it sees itself: a child writes what it reads of its
// own /proc/self into a pipe, and the parent compares what it reads of /proc/<child>/ and
// prints one line per file. Then the child's links, the child stopped, and a descriptor kept
// open on the status of a child that has been reaped.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#define BIG (1024 * 1024)
#ifdef SHOW_DETAILS
#define DETAIL(...) printf(__VA_ARGS__)
#else
#define DETAIL(...) fprintf(stderr, __VA_ARGS__)
#endif

static char ownText[BIG];
static char peerText[BIG];

// The whole file read with reads of at most piece bytes: its length, or minus the errno.
static long readWhole(const char* path, char* buffer, long size, long piece) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -errno;
  long total = 0;
  for (;;) {
    long want = size - total < piece ? size - total : piece;
    if (want <= 0) break;
    long got = read(fd, buffer + total, want);
    if (got < 0) {
      int error = errno;
      close(fd);
      return -error;
    }
    if (got == 0) break;
    total += got;
  }
  close(fd);
  return total;
}

// The names of a directory, sorted, joined by blanks; skip: a name left out (or null).
static long listing(const char* path, char* out, long size, const char* skip) {
  DIR* directory = opendir(path);
  if (directory == NULL) return -errno;
  char names[256][64];
  int count = 0;
  struct dirent* entry;
  char own[16] = "";
  snprintf(own, sizeof own, "%d", dirfd(directory));
  while ((entry = readdir(directory)) != NULL && count < 256) {
    if (skip != NULL && strcmp(entry->d_name, skip) == 0) continue;
    if (skip != NULL && strcmp(skip, "self") == 0 && strcmp(entry->d_name, own) == 0) continue;
    snprintf(names[count++], 64, "%s", entry->d_name);
  }
  closedir(directory);
  qsort(names, count, 64, (int (*)(const void*, const void*))strcmp);
  long length = 0;
  out[0] = '\0';
  for (int i = 0; i < count; ++i) length += snprintf(out + length, size - length, "%s%s", i ? " " : "", names[i]);
  return length;
}

static void writeAll(int fd, const void* data, long length) {
  const char* p = data;
  while (length > 0) {
    long done = write(fd, p, length);
    if (done <= 0) _exit(90);
    p += done;
    length -= done;
  }
}

static long readAll(int fd, void* data, long length) {
  char* p = data;
  long total = 0;
  while (total < length) {
    long done = read(fd, p + total, length - total);
    if (done <= 0) return total;
    total += done;
  }
  return total;
}

// A record through the pipe: length, then the bytes.
static void sendRecord(int fd, const char* data, long length) {
  writeAll(fd, &length, sizeof length);
  if (length > 0) writeAll(fd, data, length);
}

static long receiveRecord(int fd, char* data) {
  long length = 0;
  if (readAll(fd, &length, sizeof length) != sizeof length) return -1000;
  if (length > 0 && readAll(fd, data, length) != length) return -1000;
  return length;
}

// The lines of a status text whose label is one of labels, in their order.
static void statusLines(const char* text, long length, char* out, const char* const* labels) {
  out[0] = '\0';
  for (const char* const* label = labels; *label != NULL; ++label) {
    const char* p = text;
    size_t width = strlen(*label);
    while (p < text + length) {
      const char* end = memchr(p, '\n', text + length - p);
      if (end == NULL) end = text + length;
      if ((size_t)(end - p) > width && strncmp(p, *label, width) == 0 && p[width] == ':') {
        strncat(out, p, end - p + 1 > 200 ? 200 : end - p + 1);
        break;
      }
      p = end + 1;
    }
  }
}

// stat's pid, comm, state, ppid and threads (field 20).
static void statFields(const char* text, char* out) {
  const char* close = strrchr(text, ')');
  char comm[64] = "";
  int pid = atoi(text);
  const char* open = strchr(text, '(');
  if (close == NULL || open == NULL) {
    strcpy(out, "malformed");
    return;
  }
  snprintf(comm, sizeof comm, "%.*s", (int)(close - open + 1), open);
  char state;
  int ppid;
  long threads = 0;
  const char* p = close + 2;
  sscanf(p, "%c %d", &state, &ppid);
  for (int field = 3; field < 20 && p != NULL; ++field) p = strchr(p + 1, ' ');
  if (p != NULL) threads = atol(p + 1);
  sprintf(out, "%d %s %c %d %ld", pid, comm, state, ppid, threads);
}

// A status text's "State:\tR (running)" line read as sleeping.
static void runningAsSleeping(char* text) {
  char* state = strstr(text, "State:\tR (running)\n");
  if (state == NULL) return;
  memmove(state + 20, state + 19, strlen(state + 19) + 1);
  memcpy(state, "State:\tS (sleeping)\n", 20);
}

static const char* const STATUS_LABELS[] = {"Name", "State", "Tgid", "Pid", "PPid", "Threads", NULL};

// The files the child reports of itself; the names after "/proc/self/".
static const char* const FILES[] = {"cmdline", "environ", "status", "stat", "maps", "smaps", "fd/", NULL};

static void childReports(int out) {
  for (const char* const* name = FILES; *name != NULL; ++name) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/%s", *name);
    long length = strcmp(*name, "fd/") == 0 ? listing(path, ownText, BIG, "self")
                                            : readWhole(path, ownText, BIG, 4096);
    sendRecord(out, ownText, length);
  }
}

// Compares the files of the child with what it reported and prints one line for each: the
// file only (or, for null, every file but smaps).
static void compareReports(pid_t child, int in, const char* only) {
  for (const char* const* name = FILES; *name != NULL; ++name) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", (int)child, *name);
    long own = receiveRecord(in, ownText);
    if (own == -1000) {
      int status = 0;
      waitpid(child, &status, 0);
      printf("the child ended early: %#x\n", status);
      exit(1);
    }
    if (only != NULL ? strcmp(*name, only) != 0 : strcmp(*name, "smaps") == 0) continue;
    if (strcmp(*name, "status") == 0 || strcmp(*name, "stat") == 0) {
      long peer = readWhole(path, peerText, BIG, 4096);
      char a[1024], b[1024];
      if (peer < 0 || own < 0) {
        printf("%s: errors %ld %ld\n", *name, own, peer);
        continue;
      }
      ownText[own] = peerText[peer] = '\0';
      if (strcmp(*name, "status") == 0) {
        statusLines(ownText, own, a, STATUS_LABELS);
        statusLines(peerText, peer, b, STATUS_LABELS);
        // The child was running when it read its own; it sleeps in its read now.
        runningAsSleeping(a);
        runningAsSleeping(b);
      } else {
        statFields(ownText, a);
        statFields(peerText, b);
        char* state = strrchr(a, ')');
        if (state != NULL && state[2] == 'R') state[2] = 'S';
        state = strrchr(b, ')');
        if (state != NULL && state[2] == 'R') state[2] = 'S';
      }
      printf("%s: %s\n", *name, strcmp(a, b) == 0 ? "equal" : "different");
      if (strcmp(a, b) != 0) DETAIL("own:\n%s\npeer:\n%s\n", a, b);
      continue;
    }
    // The environment in one read of 256 KiB.
    long piece = strcmp(*name, "environ") == 0 ? 256 * 1024 : 4096;
    long peer = strcmp(*name, "fd/") == 0 ? listing(path, peerText, BIG, NULL) : readWhole(path, peerText, BIG, piece);
    int same = own >= 0 && peer == own && memcmp(ownText, peerText, own) == 0;
    printf("%s: %s", *name, same ? "equal" : "different");
    if (strcmp(*name, "smaps") == 0) printf(", more than 150 KiB: %s", own > 150 * 1024 ? "yes" : "no");
    if (strcmp(*name, "environ") == 0 && own > 200 * 1024) printf(", 200 KiB");
    printf("\n");
    if (!same) DETAIL("%s: own %ld peer %ld\n", *name, own, peer);
  }
}

// The links the child reads of its own, the access checks it makes of its own names (mode
// and name), and the directory it keeps open with one file.
static const char* const LINKS[] = {"cwd", "root", "exe", "fd/0", NULL};
static const struct {
  int mode;
  const char* name;
} CHECKS[] = {{R_OK, "status"}, {W_OK, "cmdline"}, {X_OK, "exe"}, {F_OK, "cwd"}, {R_OK, "fd/0"},
              {F_OK, "no-such-name"}, {-1, NULL}};
#define KEPT_DIRECTORY "/tmp/procPeers.dir"

// The access answers for the names of a process directory, one errno number each.
static void accessAnswers(const char* directory, char* out, long size) {
  long length = 0;
  out[0] = '\0';
  for (int i = 0; CHECKS[i].name != NULL; ++i) {
    char path[96];
    snprintf(path, sizeof path, "%s/%s", directory, CHECKS[i].name);
    length += snprintf(out + length, size - length, "%d ", access(path, CHECKS[i].mode) == 0 ? 0 : errno);
  }
}

// The child's links, working directory, access answers and kept directory descriptor.
static void childReportsLinks(int out, int kept) {
  for (const char* const* name = LINKS; *name != NULL; ++name) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/%s", *name);
    long length = readlink(path, ownText, BIG);
    sendRecord(out, ownText, length < 0 ? -errno : length);
  }
  sendRecord(out, ownText, getcwd(ownText, BIG) != NULL ? (long)strlen(ownText) : -errno);
  accessAnswers("/proc/self", ownText, BIG);
  sendRecord(out, ownText, (long)strlen(ownText));
  sendRecord(out, (const char*)&kept, sizeof kept);
}

// What the parent reads and does through the child's names, against the child's own.
static void compareLinks(pid_t child, int in) {
  char path[128];
  for (const char* const* name = LINKS; *name != NULL; ++name) {
    long own = receiveRecord(in, ownText);
    snprintf(path, sizeof path, "/proc/%d/%s", (int)child, *name);
    long peer = readlink(path, peerText, BIG);
    if (peer < 0) peer = -errno;
    int same = own >= 0 && own == peer && memcmp(ownText, peerText, own) == 0;
    printf("readlink %s: %s\n", *name, same ? "equal" : "different");
    if (!same) DETAIL("own %.*s (%ld), peer %.*s (%ld)\n", own > 0 ? (int)own : 0, ownText, own,
                      peer > 0 ? (int)peer : 0, peerText, peer);
  }
  long own = receiveRecord(in, ownText);
  ownText[own > 0 ? own : 0] = '\0';
  char saved[4096];
  if (getcwd(saved, sizeof saved) == NULL) strcpy(saved, "/");
  snprintf(path, sizeof path, "/proc/%d/cwd", (int)child);
  int changed = chdir(path);
  char here[4096] = "";
  if (changed == 0 && getcwd(here, sizeof here) == NULL) strcpy(here, strerror(errno));
  printf("chdir into cwd, getcwd: %s\n", changed == 0 && strcmp(here, ownText) == 0 ? "the child's" : "different");
  if (changed != 0 || strcmp(here, ownText) != 0) DETAIL("chdir %d, here %s, child's %s\n", changed, here, ownText);
  if (chdir(saved) != 0) printf("chdir back: %s\n", strerror(errno));
  own = receiveRecord(in, ownText);
  ownText[own > 0 ? own : 0] = '\0';
  snprintf(path, sizeof path, "/proc/%d", (int)child);
  accessAnswers(path, peerText, BIG);
  printf("access: %s\n", strcmp(ownText, peerText) == 0 ? "equal" : "different");
  if (strcmp(ownText, peerText) != 0) DETAIL("own %s, peer %s\n", ownText, peerText);
  int kept = -1;
  receiveRecord(in, (char*)&kept);
  snprintf(path, sizeof path, "/proc/%d/fd/%d/victim", (int)child, kept);
  int unlinked = unlink(path) == 0 ? 0 : errno;
  struct stat status;
  printf("unlink through fd/<d>/: %s, the file %s\n", unlinked == 0 ? "ok" : strerror(unlinked),
         stat(KEPT_DIRECTORY "/victim", &status) == 0 ? "stays" : "is gone");
}

// Runs as a child: reports itself, then waits for the parent's word ('x' ends it).
static int childMain(int out, int in, const char* mode) {
  if (strcmp(mode, "maps") == 0) {
    // Many mappings of alternating protection: a long smaps.
    for (int i = 0; i < 700; ++i) {
      char* area = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (area != MAP_FAILED) mprotect(area, 4096, PROT_READ);
    }
  }
  if (chdir("/bin") != 0) return 91;
  // The plain child keeps a directory open, before its descriptors are listed.
  int kept = -1;
  if (strcmp(mode, "plain") == 0) {
    mkdir(KEPT_DIRECTORY, 0755);
    close(open(KEPT_DIRECTORY "/victim", O_WRONLY | O_CREAT, 0644));
    kept = open(KEPT_DIRECTORY, O_RDONLY | O_DIRECTORY);
  }
  // A listing first, so that the heap its reading needs is there before the maps are read.
  listing("/proc/self/fd", ownText, BIG, "self");
  childReports(out);
  if (strcmp(mode, "plain") == 0) childReportsLinks(out, kept);
  char word;
  while (read(in, &word, 1) == 1 && word != 'x') {
  }
  return 0;
}

static pid_t startChild(const char* mode, char** environment, int* toChild, int* fromChild) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) exit(80);
  pid_t child = fork();
  if (child == 0) {
    // The pipe's ends as descriptors 20 and 21, nothing else open beyond the standard three.
    if (dup2(up[1], 20) < 0 || dup2(down[0], 21) < 0) _exit(81);
    for (int fd = 3; fd < 20; ++fd) close(fd);
    char* arguments[] = {"/proc/self/exe", "child", (char*)mode, NULL};
    if (environment != NULL) {
      execve("/proc/self/exe", arguments, environment);
      fprintf(stderr, "execve: %s\n", strerror(errno));
      _exit(82);
    }
    _exit(childMain(20, 21, mode));
  }
  close(down[0]);
  close(up[1]);
  *toChild = down[1];
  *fromChild = up[0];
  return child;
}

static void endChild(pid_t child, int toChild, int fromChild) {
  writeAll(toChild, "x", 1);
  int status;
  waitpid(child, &status, 0);
  close(toChild);
  close(fromChild);
}

static const char* errorName(long result) {
  return result >= 0 ? "ok" : result == -EACCES ? "EACCES" : result == -ENOENT ? "ENOENT" : strerror((int)-result);
}

// Runs as a child that becomes user 65534 and reads its parent's files.
static int anotherUser(void) {
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 83;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", (int)getppid());
  long cmdline = readWhole(path, ownText, BIG, 4096);
  snprintf(path, sizeof path, "/proc/%d/environ", (int)getppid());
  long environ = readWhole(path, ownText, BIG, 4096);
  printf("another user reads the parent's cmdline: %s, its environ: %s\n", errorName(cmdline), errorName(environ));
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "child") == 0) return childMain(20, 21, argv[2]);
  setvbuf(stdout, NULL, _IONBF, 0);
  int toChild, fromChild;
  pid_t child = startChild("plain", NULL, &toChild, &fromChild);
  compareReports(child, fromChild, NULL);
  compareLinks(child, fromChild);

  // What the links lead to.
  char path[128];
  snprintf(path, sizeof path, "/proc/%d/exe", (int)child);
  long exe = readWhole(path, peerText, BIG, BIG);
  long program = readWhole("/proc/self/exe", ownText, BIG, BIG);
  printf("exe: %s\n", exe > 0 && exe == program && memcmp(ownText, peerText, exe) == 0 ? "the program's file" : "different");
  snprintf(path, sizeof path, "/proc/%d/cwd/", (int)child);
  long peerNames = listing(path, peerText, BIG, NULL);
  long ownNames = listing("/bin", ownText, BIG, NULL);
  printf("cwd/ lists the child's working directory: %s\n",
         peerNames > 0 && peerNames == ownNames && strcmp(ownText, peerText) == 0 ? "yes" : "no");
  // A file of the world read through the child's root.
  int marker = open("/tmp/procPeers.marker", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  writeAll(marker, "the world's file\n", 17);
  close(marker);
  snprintf(path, sizeof path, "/proc/%d/root/tmp/procPeers.marker", (int)child);
  long marked = readWhole(path, peerText, BIG, BIG);
  printf("root/tmp/procPeers.marker: %.*s", marked > 0 ? (int)marked : 0, peerText);
  if (marked <= 0) printf("%s\n", errorName(marked));

  // Stopped.
  kill(child, SIGSTOP);
  int status;
  waitpid(child, &status, WUNTRACED);
  snprintf(path, sizeof path, "/proc/%d/cmdline", (int)child);
  long cmdline = readWhole(path, peerText, BIG, 4096);
  printf("stopped: cmdline \"%.*s\" (%ld bytes)\n", cmdline > 0 ? (int)cmdline : 0, peerText, cmdline);
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  long statusLength = readWhole(path, peerText, BIG, 4096);
  char lines[1024] = "";
  static const char* const nameAndState[] = {"Name", "State", NULL};
  if (statusLength > 0) statusLines(peerText, statusLength, lines, nameAndState);
  printf("stopped: %s", lines);
  snprintf(path, sizeof path, "/proc/%d/exe", (int)child);
  printf("stopped: open exe %s\n", errorName(open(path, O_RDONLY) < 0 ? -errno : 0));
  snprintf(path, sizeof path, "/proc/%d/root/tmp/procPeers.marker", (int)child);
  printf("stopped: open root/tmp/procPeers.marker %s\n", errorName(open(path, O_RDONLY) < 0 ? -errno : 0));
  snprintf(path, sizeof path, "/proc/%d/cwd", (int)child);
  printf("stopped: chdir cwd %s\n", errorName(chdir(path) < 0 ? -errno : 0));
  snprintf(path, sizeof path, "/proc/%d/exe", (int)child);
  printf("stopped: readlink exe %s\n", errorName(readlink(path, peerText, BIG) < 0 ? -errno : 0));
  kill(child, SIGCONT);

  // A descriptor kept open on the status of a child that is then reaped.
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  int kept = open(path, O_RDONLY);
  endChild(child, toChild, fromChild);
  long dead = kept >= 0 ? read(kept, peerText, BIG) : -errno;
  if (dead > 0) {
    peerText[dead] = '\0';
    statusLines(peerText, dead, lines, nameAndState);
    printf("reaped: %s", lines);
  } else {
    printf("reaped: read %s\n", errorName(dead));
  }

  // A child of a 200 KiB environment, a program of its own.
  static char variables[220][1024];
  char* environment[221];
  for (int i = 0; i < 220; ++i) {
    int length = snprintf(variables[i], sizeof variables[i], "PEER_VARIABLE_%03d=", i);
    memset(variables[i] + length, 'a' + i % 26, sizeof variables[i] - length - 1);
    variables[i][sizeof variables[i] - 1] = '\0';
    environment[i] = variables[i];
  }
  environment[220] = NULL;
  child = startChild("environment", environment, &toChild, &fromChild);
  compareReports(child, fromChild, "environ");
  endChild(child, toChild, fromChild);

  // A child of many mappings: its smaps comes in split replies.
  child = startChild("maps", NULL, &toChild, &fromChild);
  compareReports(child, fromChild, "smaps");
  endChild(child, toChild, fromChild);

  // Another user reads this process's command line but not its environment.
  child = fork();
  if (child == 0) _exit(anotherUser());
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) printf("the other user's child ended: %#x\n", status);

  return 0;
}
