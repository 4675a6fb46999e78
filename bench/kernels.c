/* Benchmark kernels, one per name, each printing a checksum so that a run that computes
 * something else shows. The same source is built for i386 and for ppc64; built with
 * KERNEL_DOUBLE, nbody computes in double (which -msse2 -mfpmath=sse keeps in the SSE
 * registers) instead of long double.
 * usage: kernels NAME SCALE */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/syscall.h>

static uint32_t sieve(long scale) {
  long limit = 20000 * scale;
  char* composite = calloc(limit + 1, 1);
  uint32_t primes = 0;
  for (long i = 2; i <= limit; i++) {
    if (composite[i]) continue;
    primes++;
    for (long j = i * 2; j <= limit; j += i) composite[j] = 1;
  }
  free(composite);
  return primes;
}

static uint32_t crc32(long scale) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (long i = 0; i < 16384 * scale; i++) crc = table[(crc ^ (uint8_t)(i * 7)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

static int compare(const void* a, const void* b) {
  uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
  return (x > y) - (x < y);
}

static uint32_t sort(long scale) {
  long count = 1000 * scale;
  uint32_t* values = malloc(count * sizeof *values);
  uint32_t seed = 12345;
  for (long i = 0; i < count; i++) values[i] = seed = seed * 1103515245u + 12345u;
  qsort(values, count, sizeof *values, compare);
  uint32_t sum = 0;
  for (long i = 0; i < count; i++) sum = sum * 31 + values[i];
  free(values);
  return sum;
}

#ifdef KERNEL_DOUBLE
typedef double real;
#else
typedef long double real;
#endif

static uint32_t nbody(long scale) {
  enum { BODIES = 5 };
  real x[BODIES], y[BODIES], vx[BODIES], vy[BODIES], m[BODIES];
  for (int i = 0; i < BODIES; i++) {
    x[i] = i; y[i] = i * 0.5L; vx[i] = 0; vy[i] = 0.1L * i; m[i] = 1.0L + i;
  }
  for (long step = 0; step < 200 * scale; step++) {
    for (int i = 0; i < BODIES; i++)
      for (int j = i + 1; j < BODIES; j++) {
        real dx = x[i] - x[j], dy = y[i] - y[j];
        real d2 = dx * dx + dy * dy + 0.01L;
        real f = 0.001L / (d2 * d2);
        vx[i] -= dx * f * m[j]; vy[i] -= dy * f * m[j];
        vx[j] += dx * f * m[i]; vy[j] += dy * f * m[i];
      }
    for (int i = 0; i < BODIES; i++) { x[i] += 0.01L * vx[i]; y[i] += 0.01L * vy[i]; }
  }
  return (uint32_t)(int64_t)((x[0] + y[1]) * 1000000.0L);
}

static uint32_t strings(long scale) {
  static char a[4096], b[4096];
  for (int i = 0; i < 4095; i++) a[i] = 'a' + i % 26;
  uint32_t sum = 0;
  for (long i = 0; i < 64 * scale; i++) {
    memcpy(b, a + (i & 15), 4000);
    b[4000 - (i & 255)] = 0;
    sum += strlen(b);
  }
  return sum;
}

// The sum of absolute differences of two byte arrays at shifting offsets: a loop GCC
// vectorises at -O3 (PSADBW with SSE2).
static uint32_t sad(long scale) {
  static uint8_t a[4096], b[4096 + 64];
  uint32_t seed = 7;
  for (int i = 0; i < 4096; i++) a[i] = (uint8_t)(seed = seed * 1103515245u + 12345u) >> 3;
  for (int i = 0; i < 4096 + 64; i++) b[i] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 11);
  uint32_t total = 0;
  for (long r = 0; r < 64 * scale; r++) {
    const uint8_t* q = b + (r & 63);
    uint32_t s = 0;
    for (int i = 0; i < 4096; i++) s += (uint32_t)abs(a[i] - q[i]);
    total = total * 31 + s;
  }
  return total;
}

static uint32_t getpidLoop(long scale) {
  uint32_t sum = 0;
  for (long i = 0; i < 500 * scale; i++) sum += syscall(SYS_getpid) > 0;
  return sum;
}

static uint32_t smallWrites(long scale) {
  FILE* sink = fopen("/dev/null", "w");
  int descriptor = fileno(sink);
  uint32_t sum = 0;
  for (long i = 0; i < 500 * scale; i++) sum += (uint32_t)write(descriptor, "0123456789abcdef", 16);
  fclose(sink);
  return sum;
}

// The threaded kernels run four threads and join them. threads-sieve: each thread sieves an
// array of its own, a little longer than the one before; the checksum joins their prime
// counts. threads-counter: each thread adds 1 to one shared counter with an atomic add
// (LOCK ADD on i386); the checksum is the total, which any lost add makes wrong.
enum { THREADS = 4 };

struct threadWork {
  long scale;
  int index;
  uint32_t result;
};

static void* sieveThread(void* argument) {
  struct threadWork* work = argument;
  work->result = sieve(work->scale + work->index);
  return NULL;
}

static uint32_t sharedCounter;

static void* counterThread(void* argument) {
  struct threadWork* work = argument;
  for (long i = 0; i < 100000 * work->scale; i++) __atomic_fetch_add(&sharedCounter, 1, __ATOMIC_RELAXED);
  return NULL;
}

static uint32_t runThreads(long scale, void* (*body)(void*)) {
  pthread_t threads[THREADS];
  struct threadWork work[THREADS];
  for (int t = 0; t < THREADS; t++) {
    work[t] = (struct threadWork){scale, t, 0};
    if (pthread_create(&threads[t], NULL, body, &work[t]) != 0) return 0;
  }
  uint32_t joined = 0;
  for (int t = 0; t < THREADS; t++) {
    pthread_join(threads[t], NULL);
    joined = joined * 31 + work[t].result;
  }
  return joined;
}

static uint32_t threadsSieve(long scale) { return runThreads(scale, sieveThread); }

static uint32_t threadsCounter(long scale) {
  sharedCounter = 0;
  runThreads(scale, counterThread);
  return sharedCounter;
}

// Under the translator: its memory-consistency line ("MC:" and the mode the run ended in),
// copied from its own /proc file to standard error. Elsewhere there is no such file.
static void reportMemoryConsistencyMode(void) {
  FILE* file = fopen("/proc/self/brannok-vexa", "r");
  char line[256];
  while (file != NULL && fgets(line, sizeof line, file) != NULL)
    if (strncmp(line, "MC:", 3) == 0) fputs(line, stderr);
  if (file != NULL) fclose(file);
}

// Does nothing: its time is start-up and exit alone.
static uint32_t start(long scale) { return (uint32_t)scale; }

int main(int argc, char** argv) {
  static const struct { const char* name; uint32_t (*run)(long); } kernels[] = {
    {"start", start}, {"sieve", sieve}, {"crc32", crc32}, {"sort", sort}, {"nbody", nbody},
    {"strings", strings}, {"sad", sad}, {"getpid", getpidLoop}, {"writes", smallWrites},
    {"threads-sieve", threadsSieve}, {"threads-counter", threadsCounter},
  };
  if (argc != 3) {
    fprintf(stderr, "usage: kernels NAME SCALE\n");
    return 2;
  }
  for (size_t k = 0; k < sizeof kernels / sizeof kernels[0]; k++)
    if (strcmp(argv[1], kernels[k].name) == 0) {
      printf("%s %08x\n", argv[1], (unsigned)kernels[k].run(atol(argv[2])));
      reportMemoryConsistencyMode();
      return 0;
    }
  fprintf(stderr, "kernels: no kernel named %s\n", argv[1]);
  return 2;
}
