// Prints the memory-consistency line of the translator's own /proc file ("MC:" and the
// mode), or "no MC line".
//
// With the argument "triggers": what raises the mode at run time, each case in a forked
// child of this single-threaded process (which stays in mode 0), the mode printed after
// each step: a second thread; then a shared mapping, read-only and writable; System V
// shared memory attached read-only and writable; the process's own affinity set. Before
// the cases, children that only start a second thread are made until one sees mode 1: the
// daemon has no CPU to give until it has sampled the loads, and a second thread made
// before then goes on past modes 1 and 2.
//
// With "affinityTriggers" (a build whose second thread raises the mode to 2, affinity), the
// same way: the process's own affinity set in mode 2; and another translated process
// setting the affinity of one in mode 2, whose call returns only once that one has left
// mode 2 for 4 (its first thread then has the affinity the other set).
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The mode from the MC line, -1 without one.
static int currentMode(void) {
  FILE* file = fopen("/proc/self/brannok-vexa", "r");
  char line[256];
  int mode = -1;
  while (file != NULL && fgets(line, sizeof line, file) != NULL)
    if (strncmp(line, "MC:", 3) == 0) sscanf(line + 3, "%d", &mode);
  if (file != NULL) fclose(file);
  return mode;
}

static void step(const char* what) { printf("%s: MC %d\n", what, currentMode()); }

// The second thread waits in read on a pipe until it is let go.
static int pipeEnds[2];
static pthread_t secondThread;

static void* waitOnPipe(void* unused) {
  char byte;
  read(pipeEnds[0], &byte, 1);
  return NULL;
}

static void startSecondThread(void) {
  pipe(pipeEnds);
  pthread_create(&secondThread, NULL, waitOnPipe, NULL);
}

static void endSecondThread(void) {
  write(pipeEnds[1], "x", 1);
  pthread_join(secondThread, NULL);
}

static void sharedMapping(void) {
  void* readOnly = mmap(NULL, 4096, PROT_READ, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  step("a read-only shared mapping");
  endSecondThread();
  step("the second thread gone");
  void* writable = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  step("a writable shared mapping");
  munmap(writable, 4096);
  munmap(readOnly, 4096);
  step("both unmapped");
}

static void sharedMemorySegment(void) {
  const int segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  void* readOnly = shmat(segment, NULL, SHM_RDONLY);
  step("a segment attached read-only");
  void* writable = shmat(segment, NULL, 0);
  step("a segment attached writable");
  shmdt(writable);
  shmdt(readOnly);
  shmctl(segment, IPC_RMID, NULL);
  step("both detached");
  endSecondThread();
}

static cpu_set_t originalMask;

// The first CPU of the mask, alone.
static cpu_set_t firstCpuOf(const cpu_set_t* mask) {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, mask)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return one;
}

static void ownAffinity(void) {
  // One CPU the process may run on: the affinity as the subject set it must hold after the
  // call, so the mode's own binding ends before the call rather than after it.
  const cpu_set_t one = firstCpuOf(&originalMask);
  const int result = sched_setaffinity(0, sizeof one, &one);
  step("the process's own affinity set");
  cpu_set_t now;
  sched_getaffinity(0, sizeof now, &now);
  printf("the call %s, the affinity as set: %s\n", result == 0 ? "succeeded" : "failed",
         CPU_EQUAL(&now, &one) ? "yes" : "no");
  sched_setaffinity(0, sizeof originalMask, &originalMask);
  step("the affinity set back");
  endSecondThread();
}

// Runs a case in a child that starts a second thread first.
static void inChild(const char* name, void (*trigger)(void)) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    printf("-- %s\n", name);
    step("one thread");
    startSecondThread();
    step("a second thread");
    trigger();
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// A child that starts a second thread and ends with the mode it then sees.
static int modeAfterSecondThread(void) {
  const pid_t child = fork();
  if (child == 0) {
    startSecondThread();
    const int mode = currentMode();
    endSecondThread();
    _exit(mode < 0 ? 255 : mode);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The daemon's first samples, awaited with a generous bound: until a second thread raises
// the mode to the one asked.
static void awaitModeAtSecondThread(int mode) {
  int attempts = 0;
  while (modeAfterSecondThread() != mode && ++attempts < 600) usleep(100 * 1000);
  if (attempts == 600) printf("no second thread raised the mode to %d\n", mode);
}

// A child in mode 2 waits, its threads alive, while a second child sets the affinity of
// its first thread. That thread waits in read meanwhile, so nothing in it sees its affinity
// changed; its second thread reads the mode once the call returned: 4 only when the
// request to leave mode 2 was answered before the call went on.
static int released[2];

static void* readModeWhenLetGo(void* unused) {
  char byte;
  read(pipeEnds[0], &byte, 1);
  step("after the other process's call, the second thread");
  fflush(stdout);
  write(released[1], "g", 1);
  return NULL;
}

static void anotherProcessSetsAffinity(void) {
  int ready[2];
  pipe(ready);
  pipe(pipeEnds);
  pipe(released);
  fflush(stdout);
  const pid_t target = fork();
  if (target == 0) {
    puts("-- another process setting this one's affinity");
    step("one thread");
    pthread_create(&secondThread, NULL, readModeWhenLetGo, NULL);
    step("a second thread");
    fflush(stdout);
    write(ready[1], "r", 1);
    char byte;
    read(released[0], &byte, 1);
    pthread_join(secondThread, NULL);
    cpu_set_t now, expected = firstCpuOf(&originalMask);
    sched_getaffinity(0, sizeof now, &now);
    printf("the first thread's affinity as the other process set it: %s\n", CPU_EQUAL(&now, &expected) ? "yes" : "no");
    fflush(stdout);
    _exit(0);
  }
  char byte;
  read(ready[0], &byte, 1);
  const pid_t requester = fork();
  if (requester == 0) {
    const cpu_set_t one = firstCpuOf(&originalMask);
    const int result = sched_setaffinity(target, sizeof one, &one);
    printf("the other process's call %s\n", result == 0 ? "succeeded" : "failed");
    fflush(stdout);
    // The target's second thread goes on.
    write(pipeEnds[1], "x", 1);
    _exit(0);
  }
  int status = 0;
  waitpid(requester, &status, 0);
  waitpid(target, &status, 0);
}

static int affinityTriggers(void) {
  sched_getaffinity(0, sizeof originalMask, &originalMask);
  awaitModeAtSecondThread(2);
  inChild("the process's own affinity", ownAffinity);
  anotherProcessSetsAffinity();
  step("the first process, single-threaded");
  return 0;
}

static int triggers(void) {
  sched_getaffinity(0, sizeof originalMask, &originalMask);
  awaitModeAtSecondThread(1);
  inChild("a shared mapping", sharedMapping);
  inChild("a shared memory segment", sharedMemorySegment);
  inChild("the process's own affinity", ownAffinity);
  step("the first process, single-threaded");
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "triggers") == 0) return triggers();
  if (argc > 1 && strcmp(argv[1], "affinityTriggers") == 0) return affinityTriggers();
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
