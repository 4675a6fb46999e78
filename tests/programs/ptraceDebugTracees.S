// Tracees of ptraceDebug: instruction sequences a debugger steps through, edits and breaks
// into. Each starts with PTRACE_TRACEME and stops itself with SIGSTOP.
        .text

// TRACEME, then kill(getpid(), SIGSTOP); EDI and EBP are kept.
        .macro TRACED_AND_STOPPED
        movl    $26, %eax
        xorl    %ebx, %ebx
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        int     $0x80
        movl    $20, %eax
        int     $0x80
        movl    %eax, %ebx
        movl    $37, %eax
        movl    $19, %ecx
        int     $0x80
        .endm

// getpid, then exit with its result's low byte.
        .globl  traceeGetpid
traceeGetpid:
        TRACED_AND_STOPPED
        movl    $20, %eax
        int     $0x80
        movl    %eax, %ebx
        movl    $1, %eax
        int     $0x80

// Two increments of 40 after the stop; exits with the total (42, or 41 when one is skipped).
        .globl  traceeSkip
        .globl  traceeSkipFirst
traceeSkip:
        movl    $40, %edi
        TRACED_AND_STOPPED
traceeSkipFirst:
        incl    %edi
        incl    %edi
        movl    %edi, %ebx
        movl    $1, %eax
        int     $0x80

// 1.5 in ST(0) across the stop, returned as the function's double.
        .globl  traceeFloat
traceeFloat:
        pushl   %ebx
        pushl   %esi
        fldl    onePointFive
        TRACED_AND_STOPPED
        popl    %esi
        popl    %ebx
        ret

// Five instructions of known lengths (5, 2, 3, 1, 2) after the stop, then exit 0.
        .globl  traceeSteps
        .globl  traceeStepsFirst
traceeSteps:
        TRACED_AND_STOPPED
traceeStepsFirst:
        movl    $1, %eax
        addl    %eax, %eax
        leal    4(%eax), %ecx
        nop
        pushl   $7
        popl    %edx
        movl    $1, %eax
        xorl    %ebx, %ebx
        int     $0x80

// A load from address 0x1234 after the stop.
        .globl  traceeFault
traceeFault:
        TRACED_AND_STOPPED
        movl    $0x1234, %eax
        movl    (%eax), %eax
        movl    $1, %eax
        movl    $9, %ebx
        int     $0x80

// A loop summing 0..19999 run twice, stopping itself with SIGSTOP between the runs; exits 0
// when both sums are right, 1 otherwise.
        .globl  traceeLoop
        .globl  traceeLoopBody
traceeLoop:
        TRACED_AND_STOPPED
        xorl    %edi, %edi
again:
        xorl    %ecx, %ecx
        xorl    %esi, %esi
traceeLoopBody:
        addl    %ecx, %esi
        incl    %ecx
        cmpl    $20000, %ecx
        jne     traceeLoopBody
        cmpl    $199990000, %esi
        jne     wrong
        incl    %edi
        cmpl    $2, %edi
        je      right
        movl    $20, %eax
        int     $0x80
        movl    %eax, %ebx
        movl    $37, %eax
        movl    $19, %ecx
        int     $0x80
        jmp     again
right:
        movl    $1, %eax
        xorl    %ebx, %ebx
        int     $0x80
wrong:
        movl    $1, %eax
        movl    $1, %ebx
        int     $0x80

        .section .rodata
onePointFive:
        .double 1.5
        .section .note.GNU-stack,"",@progbits
