/* A handler changes a selector of its frame before returning; the return takes code and
 * stack at user privilege whatever privilege the frame asks for. Each row prints the
 * selectors the program runs with afterwards. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

struct row {
  const char* name;
  int reg;
  int value;
};

static const struct row rows[] = {
    {"code selector at privilege 0", REG_CS, 0x20},
    {"stack selector at privilege 2", REG_SS, 0x2a},
    {"code selector at privilege 1", REG_CS, 0x21},
};
static const struct row* current;

static void handler(int signal, siginfo_t* info, void* context) {
  (void)signal;
  (void)info;
  ((ucontext_t*)context)->uc_mcontext.gregs[current->reg] = current->value;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR1, &action, 0);
  for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    current = &rows[i];
    raise(SIGUSR1);
    unsigned cs, ss;
    __asm__ volatile("movl %%cs, %0\n\tmovl %%ss, %1" : "=r"(cs), "=r"(ss));
    printf("%s: returned, cs %#x ss %#x\n", rows[i].name, cs, ss);
  }
  return 0;
}
