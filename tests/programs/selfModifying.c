/* Code that changes under its own feet: machine code written into a writable and executable
   mapping and called in hot loops, then rewritten (a new immediate, a new body) and called
   again; a function there that patches an immediate of another between calls; code and the
   data it counts with on one page; and code that arrives by read(2) from a file. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

typedef int (*Function)(int);

static unsigned char* buffer;

static void put32(unsigned char* at, uint32_t value) { memcpy(at, &value, 4); }

/* mov eax,imm32; ret */
static void returnConstant(unsigned char* at, uint32_t value) {
  at[0] = 0xB8;
  put32(at + 1, value);
  at[5] = 0xC3;
}

/* mov ecx,[esp+4]; xor eax,eax; L: add eax,imm32; dec ecx; jnz L; ret */
static void sumLoop(unsigned char* at, uint32_t step) {
  static const unsigned char code[] = {0x8B, 0x4C, 0x24, 0x04, 0x31, 0xC0, 0x05, 0, 0, 0, 0, 0x49, 0x75, 0xF8, 0xC3};
  memcpy(at, code, sizeof code);
  put32(at + 7, step);
}

/* mov eax,[esp+4]; imul eax,eax,imm32; ret */
static void multiply(unsigned char* at, uint32_t factor) {
  static const unsigned char code[] = {0x8B, 0x44, 0x24, 0x04, 0x69, 0xC0, 0, 0, 0, 0, 0xC3};
  memcpy(at, code, sizeof code);
  put32(at + 6, factor);
}

/* mov eax,[esp+4]; mov [target],eax; ret: stores its argument as the immediate at target. */
static void patcher(unsigned char* at, unsigned char* target) {
  static const unsigned char code[] = {0x8B, 0x44, 0x24, 0x04, 0xA3, 0, 0, 0, 0, 0xC3};
  memcpy(at, code, sizeof code);
  put32(at + 5, (uint32_t)(uintptr_t)target);
}

/* mov eax,[counter]; add eax,[esp+4]; mov [counter],eax; ret */
static void counting(unsigned char* at, unsigned char* counter) {
  static const unsigned char code[] = {0xA1, 0, 0, 0, 0, 0x03, 0x44, 0x24, 0x04, 0xA3, 0, 0, 0, 0, 0xC3};
  memcpy(at, code, sizeof code);
  put32(at + 1, (uint32_t)(uintptr_t)counter);
  put32(at + 10, (uint32_t)(uintptr_t)counter);
}

static Function at(unsigned offset) { return (Function)(void*)(buffer + offset); }

static void jit(void) {
  long total = 0;
  returnConstant(buffer, 7);
  for (int i = 0; i < 3000; ++i) total += at(0)(i);
  printf("constant 7: %ld\n", total);
  put32(buffer + 1, 11); /* a new immediate */
  total = 0;
  for (int i = 0; i < 3000; ++i) total += at(0)(i);
  printf("constant 11: %ld\n", total);
  multiply(buffer, 3); /* a new body */
  total = 0;
  for (int i = 0; i < 3000; ++i) total += at(0)(i);
  printf("times 3: %ld\n", total);

  sumLoop(buffer + 0x40, 5);
  total = 0;
  for (int i = 0; i < 200; ++i) total += at(0x40)(i + 1);
  printf("loop of 5: %ld\n", total);
  put32(buffer + 0x40 + 7, 9);
  total = 0;
  for (int i = 0; i < 200; ++i) total += at(0x40)(i + 1);
  printf("loop of 9: %ld\n", total);

  /* An immediate rewritten before every call. */
  total = 0;
  for (int i = 0; i < 2000; ++i) {
    put32(buffer + 1, (uint32_t)i * 3);
    multiply(buffer, (uint32_t)i);
    total += at(0)(i) & 0xffff;
    returnConstant(buffer + 0x80, (uint32_t)i);
    total += at(0x80)(0);
  }
  printf("rewritten each call: %ld\n", total);
}

static void patching(void) {
  /* The patcher at 0x100 rewrites the immediate of the function at 0x180. */
  returnConstant(buffer + 0x180, 0);
  patcher(buffer + 0x100, buffer + 0x181);
  long total = 0;
  for (int i = 0; i < 3000; ++i) {
    at(0x100)(i * 7 + 1);
    total += at(0x180)(0);
  }
  printf("patched between calls: %ld\n", total);
}

static void sharedPage(void) {
  /* The counter lies on the code's own page, written by the code and by the caller. */
  unsigned char* counter = buffer + 0x300;
  memset(counter, 0, 4);
  counting(buffer + 0x200, counter);
  long total = 0;
  for (int i = 0; i < 3000; ++i) {
    total += at(0x200)(i);
    if (i % 100 == 0) counter[3] = 0; /* keeps the sum small */
  }
  int left;
  memcpy(&left, counter, 4);
  printf("data beside code: %ld %d\n", total, left);
}

static void fromFile(void) {
  char path[] = "/tmp/selfModifyingXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    perror("mkstemp");
    exit(1);
  }
  unlink(path);
  unsigned char code[16];
  long total = 0;
  for (uint32_t round = 1; round <= 3; ++round) {
    if (round == 3) {
      multiply(code, 5);
    } else {
      sumLoop(code, round * 100);
    }
    if (pwrite(fd, code, sizeof code, 0) != sizeof code || lseek(fd, 0, SEEK_SET) != 0 ||
        read(fd, buffer + 0x400, sizeof code) != sizeof code) {
      perror("file");
      exit(1);
    }
    for (int i = 0; i < 500; ++i) total += at(0x400)(i % 13 + 1);
    printf("read round %u: %ld\n", round, total);
  }
  close(fd);
}

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0); /* each line as it comes */
  buffer = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  jit();
  patching();
  sharedPage();
  fromFile();
  return 0;
}
