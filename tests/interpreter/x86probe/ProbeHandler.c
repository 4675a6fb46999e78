/* The probe's one signal handler. It runs only under the platform and the translator:
   under the interpreter the bench writes the same record itself. It records the signal of
   the current case and leaves by a jump to the start of the next case, on the probe's own
   stack, as siglongjmp leaves (the handler is installed with SA_NODEFER, and every case sets
   all its state itself), so a fault in translated code need not be resumed from the frame. */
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
};

enum { OUTCOME_SIGNAL = 2, WINDOW_BYTES = 32, RECORD_WORDS = 14, RECORD_BYTES = RECORD_WORDS * 4 + WINDOW_BYTES };

extern struct ProbeControl probe_control;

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
  record[0] = OUTCOME_SIGNAL;
  const u32 next = current + 1 < control->count ? control->table[current + 1] : control->finish;
  __asm__ volatile("movl %0, %%esp\n\tjmp *%1" : : "r"(control->stackTop), "r"(next) : "memory");
  __builtin_unreachable();
}
