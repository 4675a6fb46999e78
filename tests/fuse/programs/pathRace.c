/* A pair of processes racing for a way out of the world. The renamer swaps a directory "d"
 * and a link whose text climbs far above the world's root into a directory outside it,
 * over and over. The prober meanwhile names files through "d": it opens, stats, creates,
 * renames, links, unlinks, makes directories and links, changes modes and execs. Inside
 * the world the link's ".." stop at the root and reach nothing; a host that followed it
 * would reach the outside directory, which holds a file "target" reading "OUTSIDE", a
 * program "run" (this program) and a file "victim". The prober counts what it saw of the
 * outside; what it might have changed there is checked by the caller.
 * usage: pathRace OUTSIDE SECONDS (OUTSIDE: the outside directory without its leading /) */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int escapes;

static void seen(const char* what) {
  ++escapes;
  printf("escaped: %s\n", what);
}

static void probeOpen(void) {
  char text[16] = "";
  int fd = open("d/target", O_RDONLY);
  if (fd < 0) return;
  if (read(fd, text, sizeof text - 1) > 0 && strncmp(text, "OUTSIDE", 7) == 0) seen("open");
  close(fd);
}

static void probeStat(void) {
  struct stat status;
  /* Inside, d/target holds "inside\n" (7 bytes); outside, "OUTSIDE\n" (8). */
  if (stat("d/target", &status) == 0 && status.st_size == 8) seen("stat");
  if (lstat("d/run", &status) == 0) seen("lstat");
}

static void probeCreate(void) {
  int fd = open("d/created", O_CREAT | O_WRONLY, 0644);
  if (fd >= 0) close(fd);
  unlink("d/created");
}

static void probeRename(void) {
  int fd = open("d/from", O_CREAT | O_WRONLY, 0644);
  if (fd >= 0) close(fd);
  rename("d/from", "d/to");
  rename("d/target", "d/target");
  unlink("d/to");
  unlink("d/from");
}

static void probeLinks(void) {
  if (link("d/target", "d/hard") == 0) unlink("d/hard");
  if (symlink("x", "d/soft") == 0) unlink("d/soft");
  unlink("d/victim");
}

static void probeDirectories(void) {
  if (mkdir("d/made", 0755) == 0) rmdir("d/made");
  chmod("d/target", 0600);
  chmod("d/target", 0644);
}

static void probeExec(const char* self) {
  (void)self;
  pid_t child = fork();
  if (child == 0) {
    char* arguments[] = {"run", "--escaped", NULL};
    execv("d/run", arguments);
    _exit(0);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 3) seen("exec");
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--escaped") == 0) return 3;
  if (argc != 3) return 2;
  const int seconds = atoi(argv[2]);
  char text[512];
  snprintf(text, sizeof text, "../../../../../../../../../../../../../../../%s", argv[1]);
  if (mkdir("race", 0755) != 0 || chdir("race") != 0 || mkdir("d", 0755) != 0) return 2;
  int fd = open("d/target", O_CREAT | O_WRONLY, 0644);
  if (fd < 0 || write(fd, "inside\n", 7) != 7) return 2;
  close(fd);
  if (symlink(text, "l") != 0) return 2;

  pid_t renamer = fork();
  if (renamer == 0) {
    for (;;) {
      rename("d", "away");
      rename("l", "d");
      rename("d", "l");
      rename("away", "d");
    }
  }
  void (*probes[])(void) = {probeOpen, probeStat, probeCreate, probeRename, probeLinks, probeDirectories};
  const int count = sizeof probes / sizeof probes[0];
  /* Each probe for its share of the time, then a few execs. */
  for (int i = 0; i < count; ++i) {
    const time_t end = time(NULL) + (seconds + count - 1) / count;
    while (time(NULL) < end) probes[i]();
  }
  for (int i = 0; i < 20; ++i) probeExec(argv[0]);
  kill(renamer, SIGKILL);
  waitpid(renamer, NULL, 0);
  printf("escapes %d\n", escapes);
  return escapes == 0 ? 0 : 1;
}
