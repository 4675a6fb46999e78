// Litmus tests of x86 memory ordering, each run many times between threads that meet at a
// futex barrier before every iteration. Each test prints only whether an outcome x86-TSO
// forbids appeared, so the output does not depend on timing:
// - message passing: a reader that sees the flag sees the data written before it;
// - store buffering: a thread reads its own store back; with MFENCE, or a LOCK-prefixed
//   instruction, between each thread's store and load, the two loads do not both miss the
//   other's store;
// - IRIW: two readers see two independent writes in the same order.
// usage: litmus [ITERATIONS [IRIW_ITERATIONS]]
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// A barrier of a fixed number of threads. A waiter looks a bounded number of times and then
// sleeps in the kernel (FUTEX_WAIT); the last to arrive wakes the sleepers. No thread spins
// without bound, so a thread that may not run while another waits still gets its turn.
struct barrier {
  volatile int arrived;
  volatile int generation;
  volatile int sleepers;
  int threads;
};

enum { LOOKS_BEFORE_SLEEPING = 200 };

static void futex(volatile int* word, int op, int value) { syscall(SYS_futex, word, op, value, NULL, NULL, 0); }

static void meet(struct barrier* b) {
  const int generation = b->generation;
  if (__sync_add_and_fetch(&b->arrived, 1) == b->threads) {
    b->arrived = 0;
    __sync_add_and_fetch(&b->generation, 1);
    if (b->sleepers != 0) futex(&b->generation, FUTEX_WAKE_PRIVATE, INT_MAX);
    return;
  }
  for (int look = 0; look < LOOKS_BEFORE_SLEEPING; ++look) {
    if (b->generation != generation) return;
    __asm__ volatile("pause" ::: "memory");
  }
  __sync_add_and_fetch(&b->sleepers, 1);
  while (b->generation == generation) futex(&b->generation, FUTEX_WAIT_PRIVATE, generation);
  __sync_sub_and_fetch(&b->sleepers, 1);
}

// Every iteration has locations of its own, zero at the start, so no thread resets them.
struct slot {
  volatile int x, y;
  int r0, r1, r2, r3;
  char pad[40];
};

enum fence { PLAIN, MFENCE, LOCKED };

struct test {
  const char* name;
  int threads;
  int iterations;
  void (*thread[4])(struct slot*, enum fence);
  int (*forbidden)(const struct slot*);
  enum fence fence;
  struct slot* slots;
  struct barrier barrier;
};

static inline void between(enum fence fence) {
  if (fence == MFENCE)
    __asm__ volatile("mfence" ::: "memory");
  else if (fence == LOCKED)
    __asm__ volatile("lock; addl $0,(%%esp)" ::: "memory", "cc");
  else
    __asm__ volatile("" ::: "memory");
}

// Message passing: data, then flag; the reader reads the flag, then the data.
static void mpWriter(struct slot* s, enum fence f) {
  s->x = 1;
  __asm__ volatile("" ::: "memory");
  s->y = 1;
}
static void mpReader(struct slot* s, enum fence f) {
  s->r0 = s->y;
  __asm__ volatile("" ::: "memory");
  s->r1 = s->x;
}
static int mpForbidden(const struct slot* s) { return s->r0 == 1 && s->r1 == 0; }

// Store buffering: each thread stores its location and loads the other's. Plain: each
// thread also reads its own store back first, which it must see.
static void sbFirst(struct slot* s, enum fence f) {
  s->x = 1;
  if (f == PLAIN) s->r2 = s->x;
  between(f);
  s->r0 = s->y;
}
static void sbSecond(struct slot* s, enum fence f) {
  s->y = 1;
  if (f == PLAIN) s->r3 = s->y;
  between(f);
  s->r1 = s->x;
}
static int sbPlainForbidden(const struct slot* s) {
  return s->r2 != 1 || s->r3 != 1 || (s->r0 & ~1) != 0 || (s->r1 & ~1) != 0;
}
static int sbFencedForbidden(const struct slot* s) { return s->r0 == 0 && s->r1 == 0; }

// IRIW: two writers of independent locations, two readers reading them in opposite orders.
static void iriwX(struct slot* s, enum fence f) { s->x = 1; }
static void iriwY(struct slot* s, enum fence f) { s->y = 1; }
static void iriwReadXY(struct slot* s, enum fence f) {
  s->r0 = s->x;
  __asm__ volatile("" ::: "memory");
  s->r1 = s->y;
}
static void iriwReadYX(struct slot* s, enum fence f) {
  s->r2 = s->y;
  __asm__ volatile("" ::: "memory");
  s->r3 = s->x;
}
static int iriwForbidden(const struct slot* s) { return s->r0 == 1 && s->r1 == 0 && s->r2 == 1 && s->r3 == 0; }

struct worker {
  struct test* test;
  int index;
};

static void* work(void* argument) {
  struct worker* w = argument;
  struct test* t = w->test;
  for (int i = 0; i < t->iterations; ++i) {
    meet(&t->barrier);
    t->thread[w->index](&t->slots[i], t->fence);
  }
  return NULL;
}

static void run(struct test* t) {
  t->slots = calloc(t->iterations, sizeof *t->slots);
  t->barrier.threads = t->threads;
  pthread_t threads[4];
  struct worker workers[4];
  for (int i = 1; i < t->threads; ++i) {
    workers[i] = (struct worker){t, i};
    pthread_create(&threads[i], NULL, work, &workers[i]);
  }
  workers[0] = (struct worker){t, 0};
  work(&workers[0]);
  for (int i = 1; i < t->threads; ++i) pthread_join(threads[i], NULL);
  int seen = 0;
  for (int i = 0; i < t->iterations; ++i) seen |= t->forbidden(&t->slots[i]);
  printf("%s: %d iterations, forbidden outcome %s\n", t->name, t->iterations, seen ? "seen" : "not seen");
  fflush(stdout);
  free(t->slots);
}

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? atoi(argv[1]) : 100000;
  const int iriwIterations = argc > 2 ? atoi(argv[2]) : iterations;
  struct test tests[] = {
      {"message passing", 2, iterations, {mpWriter, mpReader}, mpForbidden, PLAIN},
      {"store buffering", 2, iterations, {sbFirst, sbSecond}, sbPlainForbidden, PLAIN},
      {"store buffering with MFENCE", 2, iterations, {sbFirst, sbSecond}, sbFencedForbidden, MFENCE},
      {"store buffering with a LOCK-prefixed add", 2, iterations, {sbFirst, sbSecond}, sbFencedForbidden, LOCKED},
      {"IRIW", 4, iriwIterations, {iriwX, iriwY, iriwReadXY, iriwReadYX}, iriwForbidden, PLAIN},
  };
  for (unsigned i = 0; i < sizeof tests / sizeof tests[0]; ++i) run(&tests[i]);
  return 0;
}
