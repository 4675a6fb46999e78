/* One line for a call of the corpus programs: its name and result, and on failure (-1)
   the errno's text. The call is made before this runs, so errno is its own. */
#pragma once

#include <errno.h>
#include <stdio.h>
#include <string.h>

static inline void report(const char* what, long result) {
  if (result == -1)
    printf("%s %ld %s\n", what, result, strerror(errno));
  else
    printf("%s %ld\n", what, result);
}
