/* A SIGSEGV handler checks si_addr against the pointer the program used, and leaves the
   handler with siglongjmp. */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

static sigjmp_buf back;
static void* volatile faultAddress;

static void handler(int signal, siginfo_t* info, void* context) {
  (void)signal;
  (void)context;
  faultAddress = info->si_addr;
  /* Returning instead would run the faulting store again and fault without end. */
  siglongjmp(back, 1);
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  if (sigaction(SIGSEGV, &action, NULL) != 0) return 2;
  char* page = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 3;
  /* An offset inside the page tells the exact address from the page's start. */
  volatile char* target = page + 123;
  /* The 1 saves the signal mask, so the jump out of the handler unblocks SIGSEGV again. */
  if (sigsetjmp(back, 1) == 0) {
    *target = 1;
    printf("the store went through\n");
    return 4;
  }
  printf("fault at the pointer used: %d\n", faultAddress == (void*)target);
  return 0;
}
