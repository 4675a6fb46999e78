/* The driver of generated programs: runs the rounds of each program its table names, one
 * after another, and prints after each round, under the program's seed and the round's
 * number, checksums of the general registers, the defined flags, the x87/MMX state, the XMM
 * registers, the MXCSR controls and the buffer (with the argument "dump", the whole state).
 * Every program starts from its own initial state and works on its own buffer, so a program
 * gives the same checksums whichever programs ran before it in the same process. The parts
 * x86 leaves unspecified or the translator documents as different are left out: the x87
 * status word but its TOP, the last instruction and operand pointers, the MXCSR exception
 * flags; and the contents of empty x87 registers (what MMX instructions left there:
 * qemu-i386 keeps their sign and exponent where x86 sets them, and the translator's double
 * model does not keep them once the stack has emptied). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { BUFFER_BYTES = 4096, STACK_TOP = 4032 };

/* A program: its seed, its body, its buffer, its initial registers and flags and its
 * initial x87/MMX/SSE state (FXSAVE layout), its number of rounds and the mask of the flags
 * it leaves defined. */
struct fuzz_program {
  uint32_t seed;
  void (*body)(void);
  unsigned char *buf;
  const uint32_t *state;
  const unsigned char *fx;
  const uint32_t *rounds;
  const uint32_t *flags_mask;
};
extern const struct fuzz_program fuzz_programs[];
extern const uint32_t fuzz_program_count;

/* What the harness's round loads and stores back: the running program's registers and
 * flags, its x87/MMX/SSE state, its body and its flags mask. */
uint32_t fuzz_state[16];
unsigned char fuzz_fx[512] __attribute__((aligned(16)));
void (*fuzz_entry)(void);
uint32_t fuzz_mask;
void fuzz_round(void);

static uint32_t hash(uint32_t h, const void *data, size_t n) {
  const unsigned char *p = data;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

static void say(const char *text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t done = write(1, text, n);
    if (done <= 0) return;
    text += done;
    n -= (size_t)done;
  }
}

static void dump_state(const unsigned char *buffer, uint16_t fcw, uint16_t fsw) {
  static const char *names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  char line[200];
  for (int i = 0; i < 8; i++) {
    snprintf(line, sizeof line, "  %s %08x\n", names[i], (unsigned)fuzz_state[i]);
    say(line);
  }
  snprintf(line, sizeof line, "  fcw %04x top %u ftw %02x\n", fcw, fsw >> 11, fuzz_fx[4]);
  say(line);
  for (int i = 0; i < 8; i++) {
    const unsigned char *r = fuzz_fx + 32 + 16 * i;
    snprintf(line, sizeof line, "  st%d %02x%02x %02x%02x%02x%02x%02x%02x%02x%02x\n", i, r[9], r[8], r[7], r[6],
             r[5], r[4], r[3], r[2], r[1], r[0]);
    say(line);
  }
  for (int i = 0; i < 8; i++) {
    const uint32_t *x = (const uint32_t *)(fuzz_fx + 160 + 16 * i);
    snprintf(line, sizeof line, "  xmm%d %08x %08x %08x %08x\n", i, (unsigned)x[0], (unsigned)x[1], (unsigned)x[2],
             (unsigned)x[3]);
    say(line);
  }
  for (int i = 0; i < BUFFER_BYTES; i += 32) {
    char *o = line + snprintf(line, sizeof line, "  %04x", i);
    for (int j = 0; j < 32; j += 4) {
      uint32_t w;
      memcpy(&w, buffer + i + j, 4);
      o += sprintf(o, " %08x", (unsigned)w);
    }
    strcpy(o, "\n");
    say(line);
  }
}

static void run(const struct fuzz_program *program, int dump) {
  memcpy(fuzz_state, program->state, sizeof fuzz_state);
  memcpy(fuzz_fx, program->fx, sizeof fuzz_fx);
  fuzz_state[4] = (uint32_t)(uintptr_t)program->buf + STACK_TOP;
  fuzz_entry = program->body;
  fuzz_mask = *program->flags_mask;
  for (uint32_t round = 0; round < *program->rounds; round++) {
    fuzz_round();
    uint16_t fcw, fsw;
    uint32_t mxcsr;
    memcpy(&fcw, fuzz_fx, 2);
    memcpy(&fsw, fuzz_fx + 2, 2);
    fsw &= 0x3800;
    memcpy(&mxcsr, fuzz_fx + 24, 4);
    mxcsr &= 0xffc0;
    uint32_t gpr = hash(2166136261u, fuzz_state, 32);
    uint32_t fpu = hash(2166136261u, &fcw, 2);
    fpu = hash(fpu, &fsw, 2);
    fpu = hash(fpu, fuzz_fx + 4, 1);
    for (int i = 0; i < 8; i++)
      if (fuzz_fx[4] & (1u << ((fsw >> 11) + i) % 8)) fpu = hash(fpu, fuzz_fx + 32 + 16 * i, 10);
    uint32_t xmm = hash(2166136261u, fuzz_fx + 160, 128);
    uint32_t buf = hash(2166136261u, program->buf, BUFFER_BYTES);
    char line[200];
    snprintf(line, sizeof line, "seed %u round %u gpr %08x flags %04x fpu %08x xmm %08x mxcsr %04x buf %08x\n",
             (unsigned)program->seed, (unsigned)round, (unsigned)gpr, (unsigned)fuzz_state[8], (unsigned)fpu,
             (unsigned)xmm, (unsigned)mxcsr, (unsigned)buf);
    say(line);
    if (dump) dump_state(program->buf, fcw, fsw);
  }
}

int main(int argc, char **argv) {
  int dump = argc > 1 && strcmp(argv[1], "dump") == 0;
  for (uint32_t p = 0; p < fuzz_program_count; p++) run(&fuzz_programs[p], dump);
  return 0;
}
