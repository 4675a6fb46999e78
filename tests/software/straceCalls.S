// A fixed sequence of system calls for strace to show: write(1, "hi\n", 3), an open that
// fails, getpid and exit_group(3).
        .text
        .globl  _start
_start:
        movl    $4, %eax
        movl    $1, %ebx
        movl    $greeting, %ecx
        movl    $3, %edx
        int     $0x80
        movl    $5, %eax
        movl    $missing, %ebx
        xorl    %ecx, %ecx
        int     $0x80
        movl    $20, %eax
        int     $0x80
        movl    $252, %eax
        movl    $3, %ebx
        int     $0x80

        .section .rodata
greeting:
        .ascii  "hi\n"
missing:
        .asciz  "/nonexistent"
