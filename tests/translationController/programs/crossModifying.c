/* One thread rewrites a function that a second thread calls in a hot loop: the second calls
   it until it answers the round's number, then says so; the first writes the next round's
   number into it once told. Each round must end, and the answers come in order. */
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

enum { ROUNDS = 6 };

static unsigned char* code;
static int seen;

static void setAnswer(unsigned answer) {
  /* movl $answer, %eax; ret */
  unsigned char bytes[6] = {0xb8, answer & 0xff, (answer >> 8) & 0xff, (answer >> 16) & 0xff, answer >> 24, 0xc3};
  memcpy(code, bytes, sizeof bytes);
}

static void* caller(void* argument) {
  (void)argument;
  unsigned (*function)(void) = (unsigned (*)(void))code;
  for (int round = 1; round <= ROUNDS; ++round) {
    while (function() != (unsigned)round) continue;
    __atomic_store_n(&seen, round, __ATOMIC_SEQ_CST);
  }
  return NULL;
}

int main(void) {
  code = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (code == MAP_FAILED) return 1;
  setAnswer(0);
  pthread_t thread;
  pthread_create(&thread, NULL, caller, NULL);
  for (int round = 1; round <= ROUNDS; ++round) {
    /* Let the caller run the old answer hot first. */
    for (int i = 0; i < 50; ++i) sched_yield();
    setAnswer((unsigned)round);
    while (__atomic_load_n(&seen, __ATOMIC_SEQ_CST) < round) sched_yield();
  }
  pthread_join(thread, NULL);
  for (int round = 1; round <= ROUNDS; ++round) printf("round %d answered\n", round);
  return 0;
}
