/* Time: clocks move forward and agree with each other, sleeps last at least as asked,
 * and local time follows the zone (a POSIX zone string: the world has no zone files).
 * Prints no clock values. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timespec t) { return t.tv_sec + t.tv_nsec / 1e9; }

int main(void) {
  struct timespec realtime, monotonic, later, resolution;
  clock_gettime(CLOCK_REALTIME, &realtime);
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  struct timeval now;
  gettimeofday(&now, NULL);
  time_t plain = time(NULL);
  /* However long the machine took between the reads, the clocks moved by as much. */
  struct timespec reads;
  clock_gettime(CLOCK_MONOTONIC, &reads);
  const long passed = (long)(seconds(reads) - seconds(monotonic)) + 1;
  printf("gettimeofday within a second of clock_gettime: %s\n",
         now.tv_sec - realtime.tv_sec <= passed && now.tv_sec >= realtime.tv_sec ? "yes" : "no");
  /* time() may read the coarse clock, up to a tick behind the clock read before it. */
  printf("time within a second: %s\n", plain - realtime.tv_sec <= passed && plain >= realtime.tv_sec - 1 ? "yes" : "no");
  printf("realtime after 2020: %s\n", realtime.tv_sec > 1577836800 ? "yes" : "no");
  clock_getres(CLOCK_MONOTONIC, &resolution);
  printf("monotonic resolution at most 1 ms: %s\n", resolution.tv_sec == 0 && resolution.tv_nsec <= 1000000 ? "yes" : "no");

  struct timespec nap = {0, 150000000};
  nanosleep(&nap, NULL);
  clock_gettime(CLOCK_MONOTONIC, &later);
  double slept = seconds(later) - seconds(monotonic);
  printf("nanosleep of 150 ms lasted at least that: %s\n", slept >= 0.15 ? "yes" : "no");
  usleep(20000);
  struct timespec after;
  clock_gettime(CLOCK_MONOTONIC, &after);
  printf("usleep of 20 ms lasted at least that: %s\n", seconds(after) - seconds(later) >= 0.02 ? "yes" : "no");
  struct timespec cpu;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  printf("process CPU clock readable: %s\n", cpu.tv_sec >= 0 ? "yes" : "no");

  time_t epoch = 0, moment = 1700000000;
  char text[128];
  setenv("TZ", "UTC0", 1);
  tzset();
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %a %j %Z", localtime(&epoch));
  printf("epoch in UTC: %s\n", text);
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z %z", localtime(&moment));
  printf("1700000000 in Central Europe: %s\n", text);
  time_t summer = 1720000000;
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z %z", localtime(&summer));
  printf("1720000000 in Central Europe: %s\n", text);
  struct tm broken = {.tm_year = 124, .tm_mon = 1, .tm_mday = 29, .tm_hour = 12, .tm_isdst = -1};
  printf("mktime of 2024-02-29 12:00 local: %lld\n", (long long)mktime(&broken));
  printf("ctime of 1700000000: %s", ctime(&moment));
  return 0;
}
