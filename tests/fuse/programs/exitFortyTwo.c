/* Ends with status 42 in three instructions, without the C library. Linked with an entry
   point elsewhere than _start, it never runs: the process dies at its entry. */
__asm__(".globl _start\n"
        "_start:\n"
        "  movl $1, %eax\n"
        "  movl $42, %ebx\n"
        "  int $0x80\n");
