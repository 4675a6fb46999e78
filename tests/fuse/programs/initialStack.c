/* Checks the initial stack a new static program finds, without the C library, and ends
   with a status whose bits name the checks that failed (0: every check held). */
typedef unsigned int u32;

#define AT_NULL 0
#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_ENTRY 9
#define AT_RANDOM 25

void _start(void);

__attribute__((used)) static u32 check(u32* sp) {
  u32 failed = 0;
  u32 argc = sp[0];
  char** argv = (char**)(sp + 1);
  if (((u32)sp & 15) != 0) failed |= 1;
  if (argc != 1 || argv[0] == 0 || argv[argc] != 0) failed |= 2;
  char** envp = argv + argc + 1;
  while (*envp != 0) ++envp;
  u32* aux = (u32*)(envp + 1);
  u32 seen = 0;
  for (; aux[0] != AT_NULL; aux += 2) {
    u32 type = aux[0], value = aux[1];
    if (type == AT_PAGESZ) seen |= value == 4096 ? 4 : 0;
    if (type == AT_ENTRY) seen |= value == (u32)&_start ? 8 : 0;
    if (type == AT_PHENT) seen |= value == 32 ? 16 : 0;
    if (type == AT_PHNUM) seen |= value > 0 ? 32 : 0;
    if (type == AT_PHDR) seen |= value != 0 ? 64 : 0;
    if (type == AT_BASE) seen |= value == 0 ? 128 : 0;
    if (type == AT_RANDOM && value != 0) {
      const unsigned char* bytes = (const unsigned char*)value;
      u32 any = 0;
      for (int i = 0; i < 16; ++i) any |= bytes[i];
      seen |= any != 0 ? 256 : 0;
    }
  }
  /* AT_BASE may be absent for a static program: count it as seen. */
  failed |= (~seen) & (4 | 8 | 16 | 32 | 64 | 256);
  return failed;
}

__asm__(".globl _start\n"
        "_start:\n"
        "  movl %esp, %eax\n"
        "  pushl %eax\n"
        "  call check\n"
        "  movl %eax, %ebx\n"
        "  movl $1, %eax\n"
        "  int $0x80\n");
