/* A hot loop with system calls runs in the first thread alone, then in two threads while
   the first waits, then alone again; each run adds its checksum under a lock. */
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned total;

static void* work(void* argument) {
  unsigned sum = (unsigned)(unsigned long)argument;
  for (unsigned i = 0; i < 300; ++i) {
    sum = sum * 31 + i;
    if ((sum & 7) == 3) sum ^= 0x5a5a;
    if ((i & 15) == 0) getppid();
  }
  pthread_mutex_lock(&lock);
  total += sum;
  pthread_mutex_unlock(&lock);
  return NULL;
}

int main(void) {
  work((void*)7);
  pthread_t threads[2];
  for (unsigned long i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, work, (void*)(i + 1));
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  work((void*)9);
  printf("total %08x\n", total);
  return 0;
}
