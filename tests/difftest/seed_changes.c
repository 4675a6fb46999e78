/* Prints the tree two seeds put beside its working directory, then changes it as a program
   changes its own files (appends, unlinks, renames of a file and of a directory, a hard link, a
   directory emptied and removed, new files) and prints it again: each directory's
   entries sorted by name with their kind, link counts and contents, and the mode of the
   world's own tmp. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void step(const char* what, int result) {
  printf("%s: %s\n", what, result == 0 ? "done" : strerror(errno));
}

static int appended(const char* path, const char* text) {
  int file = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (file < 0) return -1;
  ssize_t written = write(file, text, strlen(text));
  close(file);
  return written == (ssize_t)strlen(text) ? 0 : -1;
}

static int byName(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

static void show(const char* path) {
  DIR* directory = opendir(path);
  if (directory == NULL) {
    printf("%s: %s\n", path, strerror(errno));
    return;
  }
  char* names[64];
  size_t count = 0;
  struct dirent* entry;
  while ((entry = readdir(directory)) != NULL && count < 64) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names[count++] = strdup(entry->d_name);
  }
  closedir(directory);
  qsort(names, count, sizeof names[0], byName);
  printf("%s:\n", path);
  for (size_t i = 0; i < count; i++) {
    char full[512];
    snprintf(full, sizeof full, "%s/%s", path, names[i]);
    struct stat status;
    if (lstat(full, &status) != 0) {
      printf("  %s: %s\n", names[i], strerror(errno));
    } else if (S_ISDIR(status.st_mode)) {
      printf("  %s/\n", names[i]);
    } else {
      char text[128] = "";
      int file = open(full, O_RDONLY);
      ssize_t got = file < 0 ? -1 : read(file, text, sizeof text - 1);
      if (file >= 0) close(file);
      if (got > 0) text[got] = '\0';
      for (char* c = text; *c != '\0'; c++)
        if (*c == '\n') *c = '|';
      printf("  %s links %u: %s\n", names[i], (unsigned)status.st_nlink, text);
    }
    free(names[i]);
  }
}

int main(void) {
  show("../tree");
  show("../tree/sub");
  step("append to a seed's file", appended("../tree/sub/b.txt", "more\n"));
  step("unlink a seed's file", unlink("../tree/gone.txt"));
  int gone = open("../tree/gone.txt", O_RDONLY);
  step("open the unlinked file", gone < 0 ? -1 : 0);
  if (gone >= 0) close(gone);
  step("rename a seed's directory", rename("../tree/sub", "../tree/moved"));
  step("link a seed's file", link("../tree/moved/b.txt", "../tree/b-link"));
  struct stat one, other;
  if (stat("../tree/moved/b.txt", &one) == 0 && stat("../tree/b-link", &other) == 0)
    printf("one file: %s\n", one.st_ino == other.st_ino && one.st_dev == other.st_dev ? "yes" : "no");
  step("rename a file over a seed's file", rename("../tree/b-link", "../tree/a.txt"));
  step("unlink in a seed's directory", unlink("../tree/full/c.txt"));
  step("remove the emptied directory", rmdir("../tree/full"));
  step("remove a seed's non-empty directory", rmdir("../tree/moved"));
  step("make a directory", mkdir("../tree/new", 0755));
  step("write in it", appended("../tree/new/d.txt", "new\n"));
  step("make the removed directory again", mkdir("../tree/full", 0755));
  show("../tree");
  show("../tree/moved");
  show("../tree/full");
  show("../tree/new");
  struct stat tmp;
  if (stat("../tmp", &tmp) == 0) printf("tmp %o\n", (unsigned)(tmp.st_mode & 07777));
  return 0;
}
