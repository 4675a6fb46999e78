/* Prints the file a seeded world holds beside its working directory, then changes it.
   First it makes files that must not be there yet, in its working directory and in tmp:
   a run that finds what an earlier run left there says so and exits 1. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int makeNew(const char* path) {
  int made = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (made < 0) {
    printf("%s was there already\n", path);
    return 0;
  }
  close(made);
  return 1;
}

int main(void) {
  if (!makeNew("made") || !makeNew("../tmp/made")) return 1;
  FILE* file = fopen("../seed/greeting.txt", "r+");
  if (file == NULL) {
    puts("no seed");
    return 1;
  }
  char line[64];
  while (fgets(line, sizeof line, file) != NULL) fputs(line, stdout);
  rewind(file);
  fputs("changed\n", file);
  fclose(file);
  return 0;
}
