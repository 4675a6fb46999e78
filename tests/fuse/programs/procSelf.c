/* The /proc files of the process itself that an i386 kernel writes and the user-mode
   emulator passes through from its own host: the thread count of status and stat with one
   and with three threads, the [heap] line once the break moved, the [vdso] line, the names
   of the process directory, the descriptors and the processor's vendor. */
#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char *readWhole(const char *path) {
  FILE *file = fopen(path, "r");
  if (file == NULL) return NULL;
  size_t size = 0, room = 4096;
  char *text = malloc(room + 1);
  size_t got;
  while ((got = fread(text + size, 1, room - size, file)) > 0) {
    size += got;
    if (size == room) text = realloc(text, (room *= 2) + 1);
  }
  fclose(file);
  text[size] = '\0';
  return text;
}

/* The line of text that begins with label, without its end. */
static void printLine(const char *text, const char *label) {
  for (const char *p = text; p != NULL && *p != '\0';) {
    const char *end = strchr(p, '\n');
    size_t length = end != NULL ? (size_t)(end - p) : strlen(p);
    if (strncmp(p, label, strlen(label)) == 0) {
      printf("%.*s\n", (int)length, p);
      return;
    }
    p += length + (end != NULL);
  }
  printf("%s: missing\n", label);
}

static void threadCounts(void) {
  char *status = readWhole("/proc/self/status");
  printLine(status, "Threads:");
  free(status);
  char *stat = readWhole("/proc/self/stat");
  const char *close = stat != NULL ? strrchr(stat, ')') : NULL;
  long threads = -1;
  if (close != NULL) sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld", &threads);
  printf("stat threads: %ld\n", threads);
  free(stat);
}

static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;

static void *waitAtGate(void *unused) {
  (void)unused;
  pthread_mutex_lock(&gate);
  pthread_mutex_unlock(&gate);
  return NULL;
}

static int byName(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* The directory's names sorted, on one line. */
static void listing(const char *path) {
  DIR *directory = opendir(path);
  if (directory == NULL) {
    printf("%s: unreadable\n", path);
    return;
  }
  char *names[256];
  int count = 0;
  struct dirent *entry;
  while ((entry = readdir(directory)) != NULL && count < 256) names[count++] = strdup(entry->d_name);
  closedir(directory);
  qsort(names, (size_t)count, sizeof names[0], byName);
  printf("%s:", path);
  for (int i = 0; i < count; ++i) {
    printf(" %s", names[i]);
    free(names[i]);
  }
  printf("\n");
}

int main(void) {
  /* Only the standard descriptors stay: what the runner leaves open is not ours to list. */
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  char *status = readWhole("/proc/self/status");
  char *copy = status != NULL ? strstr(status, "Name:") : NULL;
  printf("status has Name: %s\n", copy != NULL ? "yes" : "no");
  free(status);
  threadCounts();

  pthread_mutex_lock(&gate);
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, waitAtGate, NULL);
  threadCounts();
  pthread_mutex_unlock(&gate);
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);

  char *before = (char *)sbrk(0);
  sbrk(65536);
  char *maps = readWhole("/proc/self/maps");
  int heap = 0;
  for (const char *p = maps; p != NULL && (p = strstr(p, "[heap]")) != NULL; ++p) heap = 1;
  printf("a [heap] line after sbrk: %s\n", heap ? "yes" : "no");
  printLine(maps != NULL ? strstr(maps, "ffffe000-") : NULL, "ffffe000-");
  free(maps);
  (void)before;

  listing("/proc/self");
  listing("/proc/self/fd");

  char *cpuinfo = readWhole("/proc/cpuinfo");
  printLine(cpuinfo, "vendor_id");
  free(cpuinfo);
  return 0;
}
