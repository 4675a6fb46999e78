/* Threads: 16 workers sharing a counter under a mutex, a condition variable hand-off,
 * thread-local storage, join values, a cancelled thread, and a thread that ends the
 * whole process with exit(). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { WORKERS = 16, ROUNDS = 200 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static long counter;
static int turn;
static __thread int ownValue = 7;
static __thread char ownName[16];

static void* worker(void* argument) {
  int index = (int)(long)argument;
  ownValue = index * 100;
  snprintf(ownName, sizeof ownName, "worker-%02d", index);
  for (int i = 0; i < ROUNDS; i++) {
    pthread_mutex_lock(&lock);
    counter += index + 1;
    pthread_mutex_unlock(&lock);
  }
  /* Take turns in index order through the condition variable. */
  pthread_mutex_lock(&lock);
  while (turn != index) pthread_cond_wait(&changed, &lock);
  printf("%s: own value %d\n", ownName, ownValue);
  turn++;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
  return (void*)(long)(index * index);
}

static void* sleeper(void* unused) {
  (void)unused;
  for (;;) pause();
  return NULL;
}

static void* ender(void* unused) {
  (void)unused;
  fflush(stdout);
  exit(23);
}

int main(void) {
  pthread_t threads[WORKERS];
  for (long i = 0; i < WORKERS; i++) pthread_create(&threads[i], NULL, worker, (void*)i);
  long joined = 0;
  for (int i = 0; i < WORKERS; i++) {
    void* value;
    pthread_join(threads[i], &value);
    joined += (long)value;
  }
  printf("counter %ld (expected %ld), joined values %ld\n", counter, (long)ROUNDS * WORKERS * (WORKERS + 1) / 2, joined);
  printf("main's own value %d\n", ownValue);

  pthread_t cancelled;
  pthread_create(&cancelled, NULL, sleeper, NULL);
  pthread_cancel(cancelled);
  void* result;
  pthread_join(cancelled, &result);
  printf("cancelled thread: %s\n", result == PTHREAD_CANCELED ? "PTHREAD_CANCELED" : "other");

  pthread_t last;
  pthread_create(&last, NULL, ender, NULL);
  pthread_join(last, NULL);
  printf("not reached\n");
  return 0;
}
