// Prints the memory-consistency line of the translator's own /proc file ("MC:" and the
// mode), or "no MC line".
#include <stdio.h>
#include <string.h>

int main(void) {
  FILE* file = fopen("/proc/self/brannok-vexa", "r");
  char line[256];
  int found = 0;
  while (file != NULL && fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, "MC:", 3) == 0) {
      fputs(line, stdout);
      found = 1;
    }
  }
  if (!found) puts("no MC line");
  return 0;
}
