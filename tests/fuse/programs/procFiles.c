/* What a program learns of itself through /proc, printed as properties that hold on any
   i386 machine: the maps lines of its code and its stack, its command line, its auxiliary
   vector, its executable, the kernel release, the processors, its stat line, a signal read
   through a signal descriptor, and its mount table. Never a value of the machine itself. */
#include <ctype.h>
#include <cpuid.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

static const char *yes(int condition) { return condition ? "yes" : "no"; }

/* The whole file, zero-terminated; its length through length. */
static char *readWhole(const char *path, size_t *length) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return NULL;
  /* size counts the bytes read and room the bytes that fit; the buffer is always one byte larger
     than room, so the final zero fits even when it is full. */
  size_t size = 0, room = 4096;
  char *text = malloc(room + 1);
  for (;;) {
    /* Files in /proc report no useful size beforehand, so the buffer doubles as needed, 4096 to
       8192 and on. This also keeps the read request above zero, so an answer of 0 means the end. */
    if (size == room) text = realloc(text, (room *= 2) + 1);
    ssize_t got = read(fd, text + size, room - size);
    /* A read error ends the loop like the end of the file, and the caller gets what was read so
       far. */
    if (got <= 0) break;
    size += (size_t)got;
  }
  close(fd);
  text[size] = '\0';
  if (length != NULL) *length = size;
  /* The caller frees the text; NULL means the file could not be opened. */
  return text;
}

/* The maps line whose range holds address, copied into line. */
static int mapsLineOf(const char *maps, uintptr_t address, char *line, size_t size) {
  for (const char *p = maps; *p != '\0';) {
    const char *end = strchr(p, '\n');
    size_t length = end != NULL ? (size_t)(end - p) : strlen(p);
    unsigned long start = 0, stop = 0;
    /* The range is half open: an address equal to stop belongs to a later mapping, if to any. */
    if (sscanf(p, "%lx-%lx", &start, &stop) == 2 && address >= start && address < stop) {
      /* A longer line loses its end, which is the part the callers test for a name. */
      if (length >= size) length = size - 1;
      memcpy(line, p, length);
      line[length] = '\0';
      return 1;
    }
    /* Steps over the newline if there is one; otherwise p lands on the final zero and the loop
       ends. */
    p += length + (end != NULL);
  }
  return 0;
}

static int endsWith(const char *text, const char *tail) {
  size_t a = strlen(text), b = strlen(tail);
  /* The length test comes first, so the pointer cannot fall before the start of text. */
  return a >= b && strcmp(text + a - b, tail) == 0;
}

static void maps(const char *name) {
  char *text = readWhole("/proc/self/maps", NULL);
  if (text == NULL) {
    printf("maps: unreadable\n");
    return;
  }
  char line[512];
  /* Exists only for its address, which lies in the stack, as the address of this function lies in
     the program's code. */
  int local = 0;
  if (mapsLineOf(text, (uintptr_t)&maps, line, sizeof line)) {
    printf("code line names the program: %s\n", yes(endsWith(line, name)));
    /* A line begins like "08048000-08049000 r-xp", so the character after the first blank is the
       read permission. */
    printf("code line readable: %s\n", yes(strchr(line, ' ')[1] == 'r'));
  } else {
    printf("code line: none\n");
  }
  if (mapsLineOf(text, (uintptr_t)&local, line, sizeof line)) {
    printf("stack line is [stack]: %s\n", yes(endsWith(line, "[stack]")));
    printf("stack line rw: %s\n", yes(strncmp(strchr(line, ' ') + 1, "rw", 2) == 0));
  } else {
    printf("stack line: none\n");
  }
  free(text);
}

static void commandLine(int argc, char **argv) {
  size_t length = 0;
  char *text = readWhole("/proc/self/cmdline", &length);
  size_t expected = 0;
  /* Each argument is stored with its terminating zero: "a" and "bc" take 2 + 3 = 5 bytes. */
  for (int i = 0; i < argc; ++i) expected += strlen(argv[i]) + 1;
  /* With equal lengths required first, the comparisons below stay inside the text. */
  int same = text != NULL && length == expected;
  for (size_t at = 0, i = 0; same && i < (size_t)argc; ++i) {
    same = strcmp(text + at, argv[i]) == 0;
    at += strlen(argv[i]) + 1;
  }
  printf("cmdline equals argv: %s\n", yes(same));
  free(text);
}

/* Every pair against getauxval; the types that differ are printed (the C library keeps its
   own AT_HWCAP word on i386). */
static void auxiliaryVector(void) {
  size_t length = 0;
  uint32_t *pairs = (uint32_t *)readWhole("/proc/self/auxv", &length);
  int ended = 0;
  printf("auxv types differing from getauxval:");
  /* The vector is pairs of 32-bit words, a type and its value; i + 1 is tested so that a half pair
     is not read. */
  for (size_t i = 0; pairs != NULL && i + 1 < length / 4; i += 2) {
    if (pairs[i] == AT_NULL) {
      ended = 1;
      break;
    }
    if (getauxval(pairs[i]) != pairs[i + 1]) printf(" %u", pairs[i]);
  }
  printf("; ends with AT_NULL: %s\n", yes(ended));
  free(pairs);
}

static void executable(const char *name) {
  char target[4096];
  ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
  if (length < 0) {
    printf("exe: %s\n", strerror(errno));
    return;
  }
  target[length] = '\0';
  char tail[300];
  /* The slash makes the whole file name match, not just the end of a longer one. */
  snprintf(tail, sizeof tail, "/%s", name);
  printf("exe ends in the program's name: %s\n", yes(endsWith(target, tail)));
}

static void release(void) {
  struct utsname names;
  uname(&names);
  char *text = readWhole("/proc/sys/kernel/osrelease", NULL);
  /* The file's line ends in a newline that uname's string lacks. Without one, this rewrites the
     terminator and changes nothing. */
  if (text != NULL) text[strcspn(text, "\n")] = '\0';
  printf("osrelease equals uname: %s\n", yes(text != NULL && strcmp(text, names.release) == 0));
  free(text);
}

static void processors(void) {
  char *text = readWhole("/proc/cpuinfo", NULL);
  if (text == NULL) {
    printf("cpuinfo: unreadable\n");
    return;
  }
  long blocks = 0;
  /* Counts the word only at the start of a line, since it may also occur inside a value. The step
     of 9 is its length. */
  for (const char *p = text; (p = strstr(p, "processor")) != NULL; p += 9)
    if (p == text || p[-1] == '\n') ++blocks;
  printf("processor blocks equal the configured processors: %s\n", yes(blocks == sysconf(_SC_NPROCESSORS_CONF)));
  unsigned a, b, c, d;
  /* Leaf 1 of cpuid reports SSE2 in bit 26 of edx; a processor without that leaf makes __get_cpuid
     answer 0. */
  int sse2 = __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 26)) != 0;
  const char *flags = strstr(text, "\nflags");
  int listed = 0;
  if (flags != NULL) {
    const char *end = strchr(flags + 1, '\n');
    /* The search stays within the first flags line, and the character after the five matched must
       end the word, so a longer flag beginning with sse2 does not count. */
    for (const char *p = flags; (p = strstr(p, " sse2")) != NULL && (end == NULL || p < end); ++p)
      if (p[5] == ' ' || p[5] == '\n' || p[5] == '\0') listed = 1;
  }
  printf("sse2 listed exactly when cpuid has it: %s\n", yes(sse2 == listed));
  free(text);
}

static void statLine(const char *name) {
  char *text = readWhole("/proc/self/stat", NULL);
  if (text == NULL) {
    printf("stat: unreadable\n");
    return;
  }
  long pid = 0, ppid = 0;
  char comm[64] = "";
  /* The name may itself hold parentheses or blanks, so it runs from the first "(" to the last ")":
     "12 (a) b) S 1" gives "a) b". */
  const char *open = strchr(text, '('), *close = strrchr(text, ')');
  pid = strtol(text, NULL, 10);
  if (open != NULL && close != NULL && close - open - 1 < (long)sizeof comm) {
    memcpy(comm, open + 1, (size_t)(close - open - 1));
    comm[close - open - 1] = '\0';
    /* close + 2 skips the parenthesis and the blank; the state letter is passed over and the
       parent's pid follows. */
    sscanf(close + 2, "%*c %ld", &ppid);
  }
  /* The kernel keeps 15 characters of the name and a zero, and a buffer of 16 cuts the name the
     same way. */
  char shortName[16];
  snprintf(shortName, sizeof shortName, "%s", name);
  printf("stat pid equals getpid: %s\n", yes(pid == getpid()));
  printf("stat comm is the name: %s\n", yes(strcmp(comm, shortName) == 0));
  printf("stat ppid equals getppid: %s\n", yes(ppid == getppid()));
  free(text);
}

static void signalDescriptor(void) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR1);
  /* Must precede the raise: unblocked, SIGUSR1 would end the program by its default action instead
     of waiting for the descriptor. */
  sigprocmask(SIG_BLOCK, &mask, NULL);
  int fd = signalfd(-1, &mask, 0);
  if (fd < 0) {
    printf("signalfd: %s\n", strerror(errno));
    return;
  }
  raise(SIGUSR1);
  /* Room for two records, though one signal is sent, so the byte count shows that just one came. */
  struct signalfd_siginfo record[2];
  memset(record, 0, sizeof record);
  ssize_t got = read(fd, record, sizeof record);
  printf("signalfd read %ld bytes: signo %u, code %s, pid %s\n", (long)got, record[0].ssi_signo,
         record[0].ssi_code == SI_TKILL ? "SI_TKILL" : record[0].ssi_code == SI_USER ? "SI_USER" : "other",
         yes(record[0].ssi_pid == (uint32_t)getpid()));
  close(fd);
  /* Only after the read has taken the signal; one still pending would be delivered here and end
     the program. */
  sigprocmask(SIG_UNBLOCK, &mask, NULL);
}

static void mounts(void) {
  char *text = readWhole("/proc/self/mounts", NULL);
  if (text == NULL) {
    printf("mounts: unreadable\n");
    return;
  }
  int root = 0, allExist = 1;
  for (char *line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n")) {
    char point[4096];
    if (sscanf(line, "%*s %4095s", point) != 1) continue;
    /* Blanks and the like are written as octal escapes. */
    char decoded[4096];
    size_t out = 0;
    for (size_t i = 0; point[i] != '\0' && out + 1 < sizeof decoded; ++i) {
      if (point[i] == '\\' && isdigit((unsigned char)point[i + 1])) {
        /* Three octal digits follow the backslash: "\040" becomes 32, a blank. With the loop's own
           step, i passes all four characters. */
        decoded[out++] = (char)strtol((char[]){point[i + 1], point[i + 2], point[i + 3], 0}, NULL, 8);
        i += 3;
      } else {
        decoded[out++] = point[i];
      }
    }
    decoded[out] = '\0';
    if (strcmp(decoded, "/") == 0) root = 1;
    struct stat status;
    /* EACCES means this user may not look there, which does not prove the mount point absent. */
    if (stat(decoded, &status) != 0 && errno != EACCES) allExist = 0;
  }
  printf("mounts list /: %s; every mount point exists: %s\n", yes(root), yes(allExist));
  free(text);
}

int main(int argc, char **argv) {
  /* basename may change its argument and answer a pointer into it, so it gets a copy, kept until
     name is last used; argv stays whole for commandLine. */
  char *copy = strdup(argv[0]);
  const char *name = basename(copy);
  maps(name);
  commandLine(argc, argv);
  auxiliaryVector();
  executable(name);
  release();
  processors();
  statLine(name);
  signalDescriptor();
  mounts();
  free(copy);
  return 0;
}
