/* The probe's one signal handler. It runs only under the platform and the translator:
   under the interpreter the bench writes the same record itself. It records the signal of
   the current case with the frame's registers and, in a table with x87, MMX or XMM states,
   the frame's floating-point state in the case's slots, and leaves by a jump to the start of
   the next case, on the probe's own stack, as siglongjmp leaves (the handler is installed
   with SA_NODEFER, and every case sets all its state itself), so a fault in translated code
   need not be resumed from the frame. */
typedef unsigned int u32;
typedef unsigned char u8;

struct ProbeControl {
  u32 magic;
  u32 count;
  u32 current;
  u32 records;
  u32 stackTop;
  u32 finish;
  u32 table[]; /* count case starts, then count window addresses */
};

/* The leading fields of the i386 siginfo and ucontext. */
struct ProbeSiginfo {
  int signo;
  int error;
  int code;
  u32 address;
};
enum { GS, FS, ES, DS, EDI, ESI, EBP, ESP, EBX, EDX, ECX, EAX, TRAPNO, ERR, EIP, CS, EFL, UESP, SS, GREGS };
struct ProbeUcontext {
  u32 flags;
  u32 link;
  u32 stack[3];
  u32 gregs[GREGS];
  u32 fpstate;
};

enum { OUTCOME_SIGNAL = 2, WINDOW_BYTES = 32, RECORD_WORDS = 14, RECORD_BYTES = RECORD_WORDS * 4 + WINDOW_BYTES };

/* The i386 frame's floating-point area: the FNSAVE image first, then the magic word (0 when
   the FXSAVE image with MXCSR and the XMM registers follows). */
enum {
  X87_STATE_BYTES = 108,
  FP_STATUS_AT = 4,
  FP_REGISTERS_AT = 28,
  FP_REGISTER_BYTES = 10,
  FP_MAGIC_AT = 110,
  FP_MXCSR_AT = 136,
  FP_XMM_AT = 272,
  MMX_REGISTERS = 8,
  MMX_STATE_BYTES = 8 * MMX_REGISTERS,
  XMM_REGISTERS = 8,
  XMM_STATE_BYTES = 16 * XMM_REGISTERS + 16
};

/* The table's state slots (probegen.py): bit 0 x87 images, bit 1 MMX registers, bit 2 XMM
   registers with MXCSR. */
enum { HAS_X87 = 1, HAS_MMX = 2, HAS_XMM = 4 };

extern struct ProbeControl probe_control;
extern const u32 probe_state_layout;
extern u8 probe_x87_records[], probe_mmx_records[], probe_xmm_records[];

static void copyBytes(volatile u8* to, const volatile u8* from, u32 count) {
  for (u32 i = 0; i < count; ++i) to[i] = from[i];
}

/* The frame's x87, MMX and XMM state into the case's slots, as a completed case's FNSAVE,
   MOVQ and MOVUPS/STMXCSR would have written them: MMi is the significand of physical
   register i, ST((i - TOP) & 7) of the image. */
static void recordFloatingPointState(u32 current, const volatile u8* fp) {
  const u32 layout = probe_state_layout;
  if (fp == 0) return;
  if (layout & HAS_X87) copyBytes(probe_x87_records + current * X87_STATE_BYTES, fp, X87_STATE_BYTES);
  if (layout & HAS_MMX) {
    const u32 top = (fp[FP_STATUS_AT + 1] >> 3) & 7;
    for (u32 r = 0; r < MMX_REGISTERS; ++r)
      copyBytes(probe_mmx_records + current * MMX_STATE_BYTES + 8 * r,
                fp + FP_REGISTERS_AT + FP_REGISTER_BYTES * ((r - top) & 7), 8);
  }
  if ((layout & HAS_XMM) && fp[FP_MAGIC_AT] == 0 && fp[FP_MAGIC_AT + 1] == 0) {
    volatile u8* slot = probe_xmm_records + current * XMM_STATE_BYTES;
    copyBytes(slot, fp + FP_XMM_AT, 16 * XMM_REGISTERS);
    copyBytes(slot + 16 * XMM_REGISTERS, fp + FP_MXCSR_AT, 4);
  }
}

void probe_handler(int signal, struct ProbeSiginfo* info, struct ProbeUcontext* context) {
  volatile struct ProbeControl* control = &probe_control;
  u32 current = control->current;
  volatile u32* record = (volatile u32*)(control->records + current * RECORD_BYTES);
  static const u8 order[8] = {EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI};
  record[1] = (u32)signal;
  record[2] = (u32)info->code;
  record[3] = info->address;
  record[4] = context->gregs[EIP];
  for (int i = 0; i < 8; ++i) record[5 + i] = context->gregs[order[i]];
  record[13] = context->gregs[EFL];
  volatile u8* window = (volatile u8*)(record + RECORD_WORDS);
  const volatile u8* from = (const volatile u8*)control->table[control->count + current];
  for (int i = 0; i < WINDOW_BYTES; ++i) window[i] = from[i];
  recordFloatingPointState(current, (const volatile u8*)context->fpstate);
  record[0] = OUTCOME_SIGNAL;
  const u32 next = current + 1 < control->count ? control->table[current + 1] : control->finish;
  __asm__ volatile("movl %0, %%esp\n\tjmp *%1" : : "r"(control->stackTop), "r"(next) : "memory");
  __builtin_unreachable();
}
