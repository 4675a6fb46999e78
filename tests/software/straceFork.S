// A process that forks for strace -f to follow: SIGCHLD blocked first (the child's end then
// leaves its parent no signal stop, whenever it comes), the child writes and exits 4, the
// parent waits for it with wait4, writes and exits 0.
        .text
        .globl  _start
_start:
        movl    $175, %eax
        xorl    %ebx, %ebx
        movl    $sigchldSet, %ecx
        xorl    %edx, %edx
        movl    $8, %esi
        int     $0x80
        movl    $2, %eax
        int     $0x80
        testl   %eax, %eax
        jz      child
        movl    $114, %eax
        movl    $-1, %ebx
        movl    $status, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        int     $0x80
        movl    $4, %eax
        movl    $1, %ebx
        movl    $parentText, %ecx
        movl    $7, %edx
        int     $0x80
        movl    $252, %eax
        xorl    %ebx, %ebx
        int     $0x80
child:
        movl    $4, %eax
        movl    $1, %ebx
        movl    $childText, %ecx
        movl    $6, %edx
        int     $0x80
        movl    $252, %eax
        movl    $4, %ebx
        int     $0x80

        .section .rodata
        .balign 4
sigchldSet:
        .long   1 << (17 - 1), 0
parentText:
        .ascii  "parent\n"
childText:
        .ascii  "child\n"

        .bss
        .balign 4
status:
        .space  4
