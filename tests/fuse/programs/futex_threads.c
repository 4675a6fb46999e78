/* Threads of the C library on futexes: a mutex-guarded counter, a bounded queue with two
   condition variables and a closing broadcast, a barrier over three phases, and a timed
   condition wait that runs out. Every line printed is decided by the program alone. */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#define WORKERS 4
#define INCREMENTS 5000
#define SLOTS 8
#define ITEMS 1000
/* The report in main prints three arrivals by index, so a change here needs a change there. */
#define PHASES 3

static pthread_mutex_t counterLock = PTHREAD_MUTEX_INITIALIZER;
/* Guarded by counterLock while the workers run. main reads it without the lock, after joining them
   all: 4 * 5000 = 20000. */
static long counter;

static void* increment(void* argument) {
  intptr_t id = (intptr_t)argument;
  for (int i = 0; i < INCREMENTS; ++i) {
    pthread_mutex_lock(&counterLock);
    ++counter;
    pthread_mutex_unlock(&counterLock);
  }
  /* The id travels back through the exit value, so the joins add up to 0 + 10 + 20 + 30 = 60. */
  return (void*)(id * 10);
}

static pthread_mutex_t queueLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t notEmpty = PTHREAD_COND_INITIALIZER;
static pthread_cond_t notFull = PTHREAD_COND_INITIALIZER;
static int queue[SLOTS];
/* Guarded by queueLock, as is the ring itself: head is the oldest item, count the number held, and
   closed says that no more will come. */
static int head, count, closed;
/* Each worker writes just the element of its own id, and main reads them after the joins, so these
   need no lock. */
static long consumed[WORKERS];
static int taken[WORKERS];

static void* consume(void* argument) {
  intptr_t id = (intptr_t)argument;
  for (;;) {
    pthread_mutex_lock(&queueLock);
    while (count == 0 && !closed) pthread_cond_wait(&notEmpty, &queueLock);
    /* Leaving the wait with nothing queued means the queue is closed. Items still held at closing
       are taken first, so none are lost. */
    if (count == 0) {
      pthread_mutex_unlock(&queueLock);
      return NULL;
    }
    int item = queue[head];
    head = (head + 1) % SLOTS;
    --count;
    /* One signal is enough: main is the only thread that waits for room. */
    pthread_cond_signal(&notFull);
    pthread_mutex_unlock(&queueLock);
    consumed[id] += item;
    ++taken[id];
  }
}

static pthread_barrier_t barrier;
static pthread_mutex_t orderLock = PTHREAD_MUTEX_INITIALIZER;
static int arrivals[PHASES];
static int outOfOrder;

static void* phases(void* argument) {
  (void)argument;
  for (int phase = 0; phase < PHASES; ++phase) {
    pthread_mutex_lock(&orderLock);
    /* Nobody may reach a phase before everyone has finished the one before. */
    if (phase > 0 && arrivals[phase - 1] != WORKERS) outOfOrder = 1;
    /* Counted before the barrier, so a thread that gets past it knows that all four arrivals of
       this phase are in. */
    ++arrivals[phase];
    pthread_mutex_unlock(&orderLock);
    pthread_barrier_wait(&barrier);
  }
  return NULL;
}

int main(void) {
  pthread_t threads[WORKERS];

  for (intptr_t i = 0; i < WORKERS; ++i) pthread_create(&threads[i], NULL, increment, (void*)i);
  long joined = 0;
  for (int i = 0; i < WORKERS; ++i) {
    void* result;
    pthread_join(threads[i], &result);
    joined += (long)(intptr_t)result;
  }
  printf("counter %ld, joins %ld\n", counter, joined);

  for (intptr_t i = 0; i < WORKERS; ++i) pthread_create(&threads[i], NULL, consume, (void*)i);
  long produced = 0;
  for (int item = 1; item <= ITEMS; ++item) {
    pthread_mutex_lock(&queueLock);
    while (count == SLOTS) pthread_cond_wait(&notFull, &queueLock);
    /* The first free slot after the held items, wrapping round: head 6 and count 3 give slot 1.
       The wait above ensures count is below SLOTS. */
    queue[(head + count) % SLOTS] = item;
    ++count;
    produced += item;
    pthread_cond_signal(&notEmpty);
    pthread_mutex_unlock(&queueLock);
  }
  pthread_mutex_lock(&queueLock);
  /* Set under the lock, so a consumer cannot test closed, miss the change and then sleep. The
     broadcast is needed because several may be waiting and no later signal follows. */
  closed = 1;
  pthread_cond_broadcast(&notEmpty);
  pthread_mutex_unlock(&queueLock);
  long sum = 0;
  int items = 0;
  for (int i = 0; i < WORKERS; ++i) {
    pthread_join(threads[i], NULL);
    sum += consumed[i];
    items += taken[i];
  }
  printf("queue produced %ld, consumed %ld in %d items\n", produced, sum, items);

  /* The barrier's count must equal the threads started: with fewer threads they would wait
     forever. */
  pthread_barrier_init(&barrier, NULL, WORKERS);
  for (int i = 0; i < WORKERS; ++i) pthread_create(&threads[i], NULL, phases, NULL);
  for (int i = 0; i < WORKERS; ++i) pthread_join(threads[i], NULL);
  pthread_barrier_destroy(&barrier);
  printf("barrier phases %d %d %d, %s\n", arrivals[0], arrivals[1], arrivals[2],
         outOfOrder ? "out of order" : "in order");

  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t never = PTHREAD_COND_INITIALIZER;
  struct timespec deadline;
  /* The wait takes an absolute time, and a condition variable with default attributes measures it
     on CLOCK_REALTIME. */
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += 20000000;
  /* Carries into the seconds, since tv_nsec must stay below 10^9: 990000000 + 20000000 becomes
     10000000 and one second more. */
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_nsec -= 1000000000;
    deadline.tv_sec += 1;
  }
  pthread_mutex_lock(&lock);
  /* The error comes back as the return value, not in errno, and the mutex is held again even after
     a timeout. */
  int waited = pthread_cond_timedwait(&never, &lock, &deadline);
  pthread_mutex_unlock(&lock);
  printf("timed wait: %s\n", strerror(waited));
  return 0;
}
