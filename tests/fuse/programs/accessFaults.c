/* Faults of the program's own loads and stores. A handler sees the signal, its code and the
 * address the access used, and leaves by siglongjmp; a handler that makes the page
 * accessible and returns lets the access run again; children show the default action of
 * SIGSEGV and SIGBUS (also with SIGSEGV ignored) and a handler that leaves by _exit. */
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define PAGE 4096

static sigjmp_buf recovery;
static volatile int seenSignal, seenCode, handlerRuns;
static volatile uintptr_t seenAddress;
static char* pages; /* read-write, read-only, no access, no mapping */
static volatile uintptr_t nowhere = 40;
static volatile int loaded; /* where the loads put what they read */

static void leaveHandler(int signal, siginfo_t* info, void* context) {
  (void)context;
  seenSignal = signal;
  seenCode = info->si_code;
  seenAddress = (uintptr_t)info->si_addr;
  siglongjmp(recovery, 1);
}

/* Makes the faulting page readable and writable and returns. */
static void openingHandler(int signal, siginfo_t* info, void* context) {
  (void)context;
  seenSignal = signal;
  seenCode = info->si_code;
  seenAddress = (uintptr_t)info->si_addr;
  handlerRuns++;
  mprotect((void*)(seenAddress & ~(uintptr_t)(PAGE - 1)), PAGE, PROT_READ | PROT_WRITE);
}

static void exitingHandler(int signal) { _exit(40 + signal); }

static void install(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(signal, &action, NULL);
}

static int load32(uintptr_t address) { return *(volatile int*)address; }
static void store32(uintptr_t address, int value) { *(volatile int*)address = value; }
static int load8(uintptr_t address) { return *(volatile unsigned char*)address; }
static void store16(uintptr_t address, int value) { *(volatile short*)address = (short)value; }

static const char* codeName(int signal, int code) {
  if (signal == SIGSEGV) return code == SEGV_MAPERR ? "SEGV_MAPERR" : code == SEGV_ACCERR ? "SEGV_ACCERR" : "other";
  if (signal == SIGBUS) return code == BUS_ADRERR ? "BUS_ADRERR" : "other";
  return "other";
}

/* The faults a handler leaves by siglongjmp: the access, where it goes and what it is. */
static void leftFaults(void) {
  const struct {
    const char* name;
    int page;
    int offset;
    int store;
    int width;
  } cases[] = {
      {"load from no mapping", 3, 100, 0, 4},
      {"store to no mapping", 3, 8, 1, 4},
      {"byte load from no mapping", 3, 4095, 0, 1},
      {"store to a read-only page", 1, 2000, 1, 4},
      {"halfword store to a read-only page", 1, 6, 1, 2},
      {"load from a page of no access", 2, 12, 0, 4},
      {"load running from a read-only page into one of no access", 1, PAGE - 2, 0, 4},
      {"store to a page of no access", 2, 0, 1, 4},
  };
  install(SIGSEGV, leaveHandler);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const uintptr_t address = (uintptr_t)pages + cases[i].page * PAGE + cases[i].offset;
    seenSignal = 0;
    if (sigsetjmp(recovery, 1) == 0) {
      if (!cases[i].store) {
        loaded = cases[i].width == 1 ? load8(address) : load32(address);
      } else if (cases[i].width == 2) {
        store16(address, 7);
      } else {
        store32(address, 7);
      }
      printf("%s: no fault\n", cases[i].name);
      continue;
    }
    printf("%s: signal %d, %s, at the address used + %ld\n", cases[i].name, seenSignal,
           codeName(seenSignal, seenCode), (long)(seenAddress - address));
  }
}

/* A handler that makes the page accessible and returns: the access runs again, once. */
static void returningHandlers(void) {
  install(SIGSEGV, openingHandler);
  char* readOnly = mmap(NULL, PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  char* noAccess = mmap(NULL, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  handlerRuns = 0;
  store32((uintptr_t)readOnly + 64, 1234);
  printf("store after the handler opened the page: %d, handler ran %d time(s), %s\n", load32((uintptr_t)readOnly + 64),
         handlerRuns, codeName(seenSignal, seenCode));
  handlerRuns = 0;
  loaded = load32((uintptr_t)noAccess + 128);
  printf("load after the handler opened the page: %d, handler ran %d time(s), %s, at the address used %d\n", loaded,
         handlerRuns, codeName(seenSignal, seenCode), seenAddress == (uintptr_t)noAccess + 128);
}

/* Two pages of a file of eight bytes, mapped readable: the second lies past its end. */
static char* pastItsFile(void) {
  char name[] = "/tmp/accessFaultsXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0 || write(fd, "contents", 8) != 8) return MAP_FAILED;
  unlink(name);
  char* mapped = mmap(NULL, 2 * PAGE, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  return mapped;
}

/* A load from the second page of a mapping one page longer than its file. */
static void pastEndOfFile(void) {
  char* mapped = pastItsFile();
  if (mapped == MAP_FAILED) return;
  install(SIGBUS, leaveHandler);
  seenSignal = 0;
  if (sigsetjmp(recovery, 1) == 0) {
    loaded = load32((uintptr_t)mapped + PAGE + 16);
    printf("load past the end of the file: no fault\n");
    return;
  }
  /* (The address is only said to lie past the file's page: qemu-i386 reports one of its own.) */
  printf("load past the end of the file: signal %d, %s, past the file's page %d\n", seenSignal,
         codeName(seenSignal, seenCode), seenAddress >= (uintptr_t)mapped + PAGE);
}

/* Children that fault without a handler, or with one that ends the process. */
static void defaultActions(void) {
  const struct {
    const char* name;
    int signal;
    int disposition; /* 0 default, 1 ignored, 2 a handler calling _exit */
  } cases[] = {
      {"store to no mapping, default action", SIGSEGV, 0},
      {"store to no mapping, SIGSEGV ignored", SIGSEGV, 1},
      {"store to no mapping, handler calls _exit", SIGSEGV, 2},
      {"load past the end of the file, default action", SIGBUS, 0},
  };
  char* mapped = pastItsFile();
  if (mapped == MAP_FAILED) return;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      signal(cases[i].signal, cases[i].disposition == 0   ? SIG_DFL
                              : cases[i].disposition == 1 ? SIG_IGN
                                                          : exitingHandler);
      if (cases[i].signal == SIGBUS) {
        loaded = load32((uintptr_t)mapped + PAGE);
      } else {
        store32(nowhere, 1);
      }
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("%s: signalled %d by %d, exit status %d\n", cases[i].name, WIFSIGNALED(status),
           WIFSIGNALED(status) ? WTERMSIG(status) : -1, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

int main(void) {
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  pages = mmap(NULL, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return 2;
  mprotect(pages + PAGE, PAGE, PROT_READ);
  mprotect(pages + 2 * PAGE, PAGE, PROT_NONE);
  munmap(pages + 3 * PAGE, PAGE);
  leftFaults();
  returningHandlers();
  pastEndOfFile();
  defaultActions();
  return 0;
}
