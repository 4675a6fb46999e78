/* Numbers the system does not serve: break (17) and all ones answer -1 with errno ENOSYS
   (38). 333 fails too, but qemu-i386 serves it as preadv and answers another errno, so only
   the failure itself is printed for it. */
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  const long numbers[] = {17, 0xFFFFFFFFL};
  for (unsigned i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
    errno = 0;
    long result = syscall(numbers[i]);
    printf("syscall(%ld) = %ld, errno %d\n", numbers[i], result, errno);
  }
  errno = 0;
  long result = syscall(333, -1, 0, 1, 0, 0);
  printf("syscall(333) = %ld, %s\n", result, errno != 0 ? "errno set" : "no errno");
  return 0;
}
