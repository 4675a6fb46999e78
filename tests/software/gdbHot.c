/* A program for a debugger: a loop run hot before the program stops at stopHere, then run
   again; with an argument, a call through a null function pointer instead. */
#include <stdio.h>

volatile int total;

__attribute__((noinline)) void stopHere(void) { total += 1; }

__attribute__((noinline)) void loopBody(int i) { total += i; }

__attribute__((noinline)) void runLoop(int count) {
  for (int i = 0; i < count; i++) loopBody(i);
}

__attribute__((noinline)) void callThrough(void (*function)(void)) { function(); }

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) callThrough(0);
  runLoop(20000);
  stopHere();
  runLoop(3);
  printf("total %d\n", total);
  return 0;
}
