/* At its descriptor limit a program still has its path calls served: it lowers the limit,
 * opens until EMFILE, then stats, makes, renames and removes a directory; only calls that
 * make a descriptor run out. The directory's names carry the process id: the reference run
 * shares the host's /tmp with other runs of this program. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void) {
  char made[64], moved[64];
  snprintf(made, sizeof made, "/tmp/at-the-limit.%d", (int)getpid());
  snprintf(moved, sizeof moved, "/tmp/moved-at-the-limit.%d", (int)getpid());
  struct rlimit limit = {32, 32};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  int opened = 0;
  int last = -1;
  for (;;) {
    const int fd = open("/tmp", O_RDONLY);
    if (fd < 0) {
      printf("open: %s after %d, the last %d\n", strerror(errno), opened, last);
      break;
    }
    last = fd;
    ++opened;
  }
  struct stat status;
  printf("stat: %d\n", stat("/tmp", &status));
  printf("mkdir: %d\n", mkdir(made, 0700));
  printf("rename: %d\n", rename(made, moved));
  printf("rmdir: %d\n", rmdir(moved));
  int ends[2];
  const int piped = pipe(ends);
  printf("pipe: %d %s\n", piped, piped != 0 ? strerror(errno) : "");
  return 0;
}
