// A debugger's requests on tracees of its own (ptraceDebugTracees.S), one case each: memory
// read and written through PEEKDATA and POKEDATA and read through /proc/<pid>/mem, a system
// call's result changed at its exit stop, an instruction skipped by moving EIP, the x87
// registers read and set, single steps, the siginfo of a fault, the exit stop before a
// fault's end, an attach to a process that is not a child, and a breakpoint in a loop that
// has run many times.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/reg.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ptraceChildren.h"

// Drives each tracee from stop to stop: report waits for the next stop or the end, and between
// stops the tracer reads or changes memory, registers and code, which take effect once the tracee
// is resumed. The routines declared here are the tracees' code; those ending in First or Body
// serve only as addresses to compare with EIP or to patch. request and peek print a failure and
// carry on, so a case runs through its steps regardless. main selects the cases by name.
void traceeGetpid(void);
void traceeSkip(void);
void traceeSkipFirst(void);
double traceeFloat(void);
void traceeSteps(void);
void traceeStepsFirst(void);
void traceeFault(void);
void traceeLoop(void);
void traceeLoopBody(void);

// After a fork, tracer and tracee each have their own copy at the same address, so a poke changes
// only the tracee's. volatile makes the tracee load it again when it prints.
volatile int shared = 1234;

static void request(int what, pid_t pid, void* address, void* data) {
  // Flushed first, so the tracer's text comes out before that of a tracee this request resumes.
  fflush(stdout);
  errno = 0;
  if (ptrace(what, pid, address, data) == -1 && errno != 0) printf("ptrace %d: errno %d\n", what, errno);
}

static long peek(int what, pid_t pid, void* address) {
  // The word itself is the return value and may be -1, so only errno tells a failure.
  errno = 0;
  const long word = ptrace(what, pid, address, 0);
  if (errno != 0) printf("peek %d: errno %d\n", what, errno);
  return word;
}

static void memoryFile(pid_t pid, uint64_t address, long expected, const char* what) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/mem", (int)pid);
  const int fd = open(path, O_RDWR);
  if (fd < 0) {
    printf("open %s: errno %d\n", path, errno);
    return;
  }
  long word = 0;
  // The 64-bit offset is needed for the 4 GiB case: 1 << 32 cut to 32 bits would become 0.
  const ssize_t got = pread64(fd, &word, sizeof word, (off64_t)address);
  if (got < 0)
    printf("mem at %s: errno %d\n", what, errno);
  else
    printf("mem at %s: %d bytes, as PEEKDATA reads: %d\n", what, (int)got, word == expected);
  // Only the variable is written, with the word just read, so its value stays the same.
  if (address == (uintptr_t)&shared) {
    const ssize_t put = pwrite64(fd, &word, sizeof word, (off64_t)address);
    printf("mem write: %d errno %d\n", (int)put, put < 0 ? errno : 0);
  }
  close(fd);
}

static void peekAndPoke(void) {
  printf("case: peek and poke\n");
  // Without this the child would inherit the buffered case line and print it again at its own
  // flush.
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    // Stops the tracee for the tracer's first wait; with SIGSTOP as 19 the status is 0x137f.
    kill(getpid(), SIGSTOP);
    printf("tracee sees %d\n", shared);
    fflush(stdout);
    _exit(0);
  }
  report("tracee", pid);
  const long word = peek(PTRACE_PEEKDATA, pid, (void*)&shared);
  printf("PEEKDATA: %ld\n", word);
  memoryFile(pid, (uintptr_t)&shared, word, "the variable");
  memoryFile(pid, (uintptr_t)&traceeSteps, peek(PTRACE_PEEKTEXT, pid, (void*)&traceeSteps), "code");
  memoryFile(pid, 0x1000, 0, "an unmapped page");
  memoryFile(pid, (uint64_t)1 << 32, 0, "4 GiB");
  request(PTRACE_POKEDATA, pid, (void*)&shared, (void*)5678);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
}

static void resultAtExit(void) {
  printf("case: a result changed at the system call's exit\n");
  const pid_t pid = start(traceeGetpid);
  report("tracee", pid);
  request(PTRACE_SYSCALL, pid, 0, 0);
  report("tracee", pid);
  request(PTRACE_SYSCALL, pid, 0, 0);
  report("tracee", pid);
  // The first PTRACE_SYSCALL stop is the entry, the second the exit. The result is in EAX only at
  // the exit; a value set at entry would be overwritten by it. The offset is in bytes: register
  // index 6 times 4 is 24.
  request(PTRACE_POKEUSER, pid, (void*)(EAX * 4), (void*)42);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
}

static void skipAnInstruction(void) {
  printf("case: an instruction skipped\n");
  const pid_t pid = start(traceeSkip);
  report("tracee", pid);
  struct user_regs_struct regs;
  request(PTRACE_GETREGS, pid, 0, &regs);
  printf("stopped before the first increment: %d\n", regs.eip == (long)(uintptr_t)&traceeSkipFirst);
  // Relies on the first increment being one byte long, as inc of a register is in 32-bit code.
  regs.eip += 1;
  request(PTRACE_SETREGS, pid, 0, &regs);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
}

static void floatTracee(void) {
  const double value = traceeFloat();
  printf("tracee has %.1f\n", value);
  fflush(stdout);
  // Exits here, so start's 99 is not reached.
  _exit(0);
}

static void x87Registers(void) {
  printf("case: x87 registers\n");
  const pid_t pid = start(floatTracee);
  report("tracee", pid);
  struct user_fpregs_struct fp;
  request(PTRACE_GETFPREGS, pid, 0, &fp);
  uint64_t significand;
  uint16_t exponent;
  // st_space packs the registers 10 bytes apart, ST(0) first: 8 bytes of significand, then 2 of
  // sign and exponent.
  memcpy(&significand, fp.st_space, sizeof significand);
  memcpy(&exponent, (char*)fp.st_space + 8, sizeof exponent);
  printf("ST(0): exponent 0x%x significand 0x%llx\n", exponent, (unsigned long long)significand);
  // Sets 2.5: the significand is 1.25 with its leading bit explicit, and exponent 0x4000 less the
  // bias 0x3fff is 1, so 1.25 * 2.
  significand = 0xa000000000000000ull;
  exponent = 0x4000;
  memcpy(fp.st_space, &significand, sizeof significand);
  memcpy((char*)fp.st_space + 8, &exponent, sizeof exponent);
  request(PTRACE_SETFPREGS, pid, 0, &fp);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
}

static void singleSteps(void) {
  printf("case: single steps\n");
  const pid_t pid = start(traceeSteps);
  report("tracee", pid);
  struct user_regs_struct regs;
  request(PTRACE_GETREGS, pid, 0, &regs);
  printf("stopped before the first: %d\n", regs.eip == (long)(uintptr_t)&traceeStepsFirst);
  long before = regs.eip;
  for (int step = 0; step < 5; ++step) {
    request(PTRACE_SINGLESTEP, pid, 0, 0);
    report("tracee", pid);
    request(PTRACE_GETREGS, pid, 0, &regs);
    // In straight-line code the distance EIP moved is the length of the instruction just run.
    printf("step %d: %ld bytes\n", step + 1, regs.eip - before);
    before = regs.eip;
  }
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
}

static void faultSiginfo(void) {
  printf("case: the siginfo of a fault\n");
  const pid_t pid = start(traceeFault);
  report("tracee", pid);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
  siginfo_t info;
  memset(&info, 0, sizeof info);
  request(PTRACE_GETSIGINFO, pid, 0, &info);
  printf("signal %d, code %d, address %p\n", info.si_signo, info.si_code, info.si_addr);
  // The stop comes before delivery. Passing the signal on delivers it; passing 0 would drop it,
  // and the faulting instruction would run and fault again.
  request(PTRACE_CONT, pid, 0, (void*)SIGSEGV);
  report("tracee", pid);
}

// Under PTRACE_O_TRACEEXIT a tracee that a signal ends stops at its exit event first, the
// event message its wait status (the signal, with the core mark when a core was written).
static void exitStopOfAFault(void) {
  printf("case: the exit stop of a fault's end\n");
  const pid_t pid = start(traceeFault);
  report("tracee", pid);
  request(PTRACE_SETOPTIONS, pid, 0, (void*)PTRACE_O_TRACEEXIT);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
  request(PTRACE_CONT, pid, 0, (void*)SIGSEGV);
  report("tracee", pid);
  unsigned long message = 0;
  request(PTRACE_GETEVENTMSG, pid, 0, &message);
  // Masks off the core mark, 0x80: 0x8b and 0x0b both give 11.
  printf("event message: signal %lu\n", message & 0x7f);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
}

static void attachToASibling(void) {
  printf("case: attach to a process that is not a child\n");
  fflush(stdout);
  int named[2];
  int go[2];
  // named carries the sibling's process id to the tracer; go holds the sibling in its read until
  // the attach and detach are done.
  if (pipe(named) != 0 || pipe(go) != 0) return;
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t sibling = fork();
    if (sibling == 0) {
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(2);
      printf("sibling runs on\n");
      fflush(stdout);
      _exit(0);
    }
    if (write(named[1], &sibling, sizeof sibling) != sizeof sibling) _exit(2);
    int status = 0;
    waitpid(sibling, &status, 0);
    // The sibling is middle's child, so middle reaps it and passes its exit code on; 3 means it
    // did not exit normally.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  pid_t sibling = 0;
  if (read(named[0], &sibling, sizeof sibling) != sizeof sibling) return;
  request(PTRACE_ATTACH, sibling, 0, 0);
  // Attaching sends a SIGSTOP and lets the tracer wait for a process that is not its child. The
  // stop must be seen before the detach.
  report("sibling", sibling);
  request(PTRACE_DETACH, sibling, 0, 0);
  if (write(go[1], "g", 1) != 1) printf("write: errno %d\n", errno);
  report("middle", middle);
}

static void breakpointInAHotLoop(void) {
  printf("case: a breakpoint in a loop that has run hot\n");
  const pid_t pid = start(traceeLoop);
  report("tracee", pid);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
  void* body = (void*)&traceeLoopBody;
  const long original = peek(PTRACE_PEEKTEXT, pid, body);
  // 0xcc is int3. The low byte of the word is the one at body, so the other three are written back
  // as they were.
  request(PTRACE_POKETEXT, pid, body, (void*)((original & ~0xffL) | 0xcc));
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
  struct user_regs_struct regs;
  request(PTRACE_GETREGS, pid, 0, &regs);
  printf("EIP past the breakpoint by %ld\n", regs.eip - (long)(uintptr_t)body);
  // After the trap EIP is one byte past body. Both the original word and EIP must be put back
  // before continuing, or the loop would resume one byte into the replaced code.
  request(PTRACE_POKETEXT, pid, body, (void*)original);
  regs.eip = (long)(uintptr_t)body;
  request(PTRACE_SETREGS, pid, 0, &regs);
  request(PTRACE_CONT, pid, 0, 0);
  report("tracee", pid);
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    void (*run)(void);
  } cases[] = {{"peek", peekAndPoke},   {"exit", resultAtExit},     {"skip", skipAnInstruction},
               {"x87", x87Registers},   {"steps", singleSteps},     {"fault", faultSiginfo},
               {"faultEnd", exitStopOfAFault},
               {"attach", attachToASibling}, {"breakpoint", breakpointInAHotLoop}};
  // The cases named, in their order; every case without a name.
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int named = argc < 2;
    // Table order decides, not argument order. A name given twice runs its case once, and an
    // unknown name runs nothing.
    for (int arg = 1; arg < argc; ++arg) named |= strcmp(argv[arg], cases[i].name) == 0;
    if (named) cases[i].run();
  }
  return 0;
}
