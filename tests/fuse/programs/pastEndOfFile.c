/* A private mapping two pages longer than its file, of the program itself (an ELF file)
 * and of a plain file: the rest of the page holding the end reads zero, a load past that
 * page and a call into it end in SIGBUS (BUS_ADRERR) at an address past the end, which the
 * handler gets and leaves. (qemu-i386 reports the address a page too high; only that it
 * lies past the end is printed.) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static sigjmp_buf back;
static unsigned char* end;
static unsigned char* mappingEnd;

static void handler(int signal, siginfo_t* info, void* context) {
  (void)context;
  const unsigned char* at = info->si_addr;
  printf("  signal %d code %d, past the end: %s\n", signal, info->si_code,
         at >= end && at < mappingEnd ? "yes" : "no");
  siglongjmp(back, 1);
}

static void probe(const char* what, int fd) {
  struct stat status;
  fstat(fd, &status);
  const size_t pages = (status.st_size + 4095) / 4096;
  unsigned char* base = mmap(0, (pages + 2) * 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) {
    printf("%s: not mapped\n", what);
    return;
  }
  end = base + pages * 4096;
  mappingEnd = end + 2 * 4096;
  printf("%s: the rest of the end page reads %d\n", what, end[-1]);
  if (sigsetjmp(back, 1) == 0) printf("  a load past the end read %d\n", *(volatile unsigned char*)(end + 16));
  if (sigsetjmp(back, 1) == 0) ((void (*)(void))(end + 32))();
  munmap(base, (pages + 2) * 4096);
}

int main(int argc, char** argv) {
  (void)argc;
  setvbuf(stdout, 0, _IONBF, 0);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGBUS, &action, 0);
  sigaction(SIGSEGV, &action, 0);
  int program = open(argv[0], O_RDONLY);
  probe("the program", program);
  close(program);
  int plain = open("plain", O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (write(plain, "ten bytes.", 10) != 10) return 1;
  probe("a plain file", plain);
  close(plain);
  unlink("plain");
  return 0;
}
