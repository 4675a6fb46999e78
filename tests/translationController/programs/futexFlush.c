/* A thread blocks in a futex on a lock the first thread holds; the first thread then makes
   system calls (under the flushing build, each few of them flush every translation) before
   it lets go. The flushes must not wait for the blocked thread. */
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int waiting;
static unsigned shared;

static void* blocked(void* argument) {
  (void)argument;
  __atomic_store_n(&waiting, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_lock(&lock);
  shared = shared * 3 + 1;
  pthread_mutex_unlock(&lock);
  return NULL;
}

int main(void) {
  pthread_mutex_lock(&lock);
  pthread_t thread;
  pthread_create(&thread, NULL, blocked, NULL);
  while (!__atomic_load_n(&waiting, __ATOMIC_SEQ_CST)) sched_yield();
  unsigned sum = 0;
  for (unsigned i = 0; i < 400; ++i) {
    sum = sum * 31 + i;
    getppid();
    if ((i & 31) == 0) sched_yield();
  }
  shared = sum;
  pthread_mutex_unlock(&lock);
  pthread_join(thread, NULL);
  printf("shared %08x\n", shared);
  return 0;
}
