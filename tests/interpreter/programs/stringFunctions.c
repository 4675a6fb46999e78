/* The C library's string and memory functions and snprintf of integers, as ordinary
   integer code uses them. It prints what they give. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char buffer[256];
  char copy[256];
  const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
  /* strcat looks for the terminator, so the buffer must begin as an empty string. */
  buffer[0] = '\0';
  for (int i = 0; i < 5; ++i) {
    strcat(buffer, words[i]);
    strcat(buffer, i < 4 ? "," : "");
  }
  printf("joined \"%s\" length %zu\n", buffer, strlen(buffer));
  printf("strchr %s, strrchr %s, strstr %s\n", strchr(buffer, 'g'), strrchr(buffer, ','), strstr(buffer, "del"));
  /* Ordering results are reduced to 0 or 1 because the C standard fixes just the sign of strcmp,
     not its size. */
  printf("strcmp %d %d %d, strncmp %d\n", strcmp("abc", "abd") < 0, strcmp("abd", "abc") > 0, strcmp("x", "x"),
         strncmp("abcdef", "abcxyz", 3));

  memset(copy, 'z', sizeof copy);
  memcpy(copy, buffer, strlen(buffer) + 1);
  /* Source and destination overlap by eight bytes, so memcpy would not do. The text becomes
     "alalpha,betaamma,delta,epsilon". */
  memmove(copy + 2, copy, 10);
  printf("memmove \"%.20s\", memcmp %d, memchr %s\n", copy, memcmp(copy, buffer, 2), (char*)memchr(copy, 'm', 30));
  /* strtok overwrites each comma it stops at in copy, so this comes after the prints that use it.
     From offset 2 it finds four tokens. */
  char* token = strtok(copy + 2, ",");
  int tokens = 0;
  while (token) {
    ++tokens;
    token = strtok(NULL, ",");
  }
  printf("tokens %d, strspn %zu, strcspn %zu\n", tokens, strspn("aaabbc", "ab"), strcspn("hello, world", " ,"));

  /* The smallest int is written as a subtraction because 2147483648 does not fit an int. */
  int numbers[] = {0, 7, -42, 2147483647, -2147483647 - 1, 65535};
  for (int i = 0; i < 6; ++i) {
    /* The mask keeps nine bits for the octal field; -42 prints there as 726. */
    int n = snprintf(buffer, sizeof buffer, "[%d|%5d|%-6u|%x|%08X|%o]", numbers[i], numbers[i], (unsigned)numbers[i],
                     (unsigned)numbers[i], (unsigned)numbers[i], (unsigned)numbers[i] & 0777);
    printf("%2d %s\n", n, buffer);
  }
  /* With argc 1 the size is 8, so "1234567" and a terminator are stored, while the return value is
     the untruncated length, 11. */
  int truncated = snprintf(buffer, (size_t)(argc + 7), "%d%d%d", 12345, 67890, argc);
  printf("truncated %d \"%s\"\n", truncated, buffer);
  return (int)strlen(buffer);
}
