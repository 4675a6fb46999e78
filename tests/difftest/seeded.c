/* Prints the file a seeded world holds beside its working directory. */
#include <stdio.h>

int main(void) {
  FILE* file = fopen("../seed/greeting.txt", "r");
  if (file == NULL) {
    puts("no seed");
    return 1;
  }
  char line[64];
  while (fgets(line, sizeof line, file) != NULL) fputs(line, stdout);
  fclose(file);
  return 0;
}
