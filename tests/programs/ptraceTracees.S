// Tracees of ptraceStops: fixed sequences of system calls, each run in a forked child. Every
// one starts with PTRACE_TRACEME and stops itself with SIGSTOP, then makes its calls and
// ends with exit.
        .text

// TRACEME, then kill(getpid(), SIGSTOP).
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

// rt_sigprocmask(SIG_BLOCK, {SIGCHLD}, 0, 8): the end of a child leaves no signal stop,
// whenever it comes (a traced process stops for a SIGCHLD it does not block, even one it
// ignores by default, and its tracer's wait for the child decides when it comes).
        .macro BLOCK_SIGCHLD
        movl    $175, %eax
        xorl    %ebx, %ebx
        leal    sigchldSet, %ecx
        xorl    %edx, %edx
        movl    $8, %esi
        int     $0x80
        .endm

        .macro EXIT status
        movl    $1, %eax
        movl    $\status, %ebx
        int     $0x80
        .endm

// Stops, then exits with 3.
        .globl  traceeStopAndExit
traceeStopAndExit:
        TRACED_AND_STOPPED
        EXIT    3

// Stops, then getpid, getppid and exit 0.
        .globl  traceeCalls
traceeCalls:
        TRACED_AND_STOPPED
        movl    $20, %eax
        int     $0x80
        movl    $64, %eax
        int     $0x80
        EXIT    0

// Installs a SIGUSR1 handler that writes "handler ran", stops, then sends itself SIGUSR1
// twice and exits 0.
        .globl  traceeSignals
traceeSignals:
        movl    $174, %eax          // rt_sigaction(SIGUSR1, &action, 0, 8)
        movl    $10, %ebx
        leal    usr1Action, %ecx
        xorl    %edx, %edx
        movl    $8, %esi
        int     $0x80
        TRACED_AND_STOPPED
        movl    $20, %eax
        int     $0x80
        movl    %eax, %edi
        movl    $37, %eax
        movl    %edi, %ebx
        movl    $10, %ecx
        int     $0x80
        movl    $37, %eax
        movl    %edi, %ebx
        movl    $10, %ecx
        int     $0x80
        EXIT    0

usr1Handler:
        pushl   %ebx
        movl    $4, %eax
        movl    $1, %ebx
        leal    handlerText, %ecx
        movl    $12, %edx
        int     $0x80
        popl    %ebx
        ret
usr1Restorer:
        movl    $173, %eax          // rt_sigreturn
        int     $0x80

// Stops, then execve(path, {path, "exit7", 0}, {0}) with the path in EBX's argument.
        .globl  traceeExec
traceeExec:
        movl    4(%esp), %edi
        TRACED_AND_STOPPED
        movl    %edi, execArguments
        movl    $11, %eax
        movl    %edi, %ebx
        leal    execArguments, %ecx
        leal    execEnvironment, %edx
        int     $0x80
        EXIT    1

// Blocks SIGCHLD, stops, then fork: the child exits 4, the parent 0.
        .globl  traceeFork
traceeFork:
        BLOCK_SIGCHLD
        TRACED_AND_STOPPED
        movl    $2, %eax
        int     $0x80
        testl   %eax, %eax
        jnz     1f
        EXIT    4
1:      EXIT    0

// Blocks SIGCHLD, stops, then vfork: the child exits 5, the parent 0.
        .globl  traceeVfork
traceeVfork:
        BLOCK_SIGCHLD
        TRACED_AND_STOPPED
        movl    $190, %eax
        int     $0x80
        testl   %eax, %eax
        jnz     1f
        EXIT    5
1:      EXIT    0

// Stops, forks, and both wait for ever (pause) until they are killed.
        .globl  traceeForkAndWait
traceeForkAndWait:
        TRACED_AND_STOPPED
        movl    $2, %eax
        int     $0x80
1:      movl    $29, %eax
        int     $0x80
        jmp     1b

// Stops, then writes "tracee goes on" and exits 0.
        .globl  traceeGoesOn
traceeGoesOn:
        TRACED_AND_STOPPED
        movl    $4, %eax
        movl    $1, %ebx
        leal    goesOnText, %ecx
        movl    $15, %edx
        int     $0x80
        EXIT    0

        .data
usr1Action:
        .long   usr1Handler
        .long   0x04000004          // SA_RESTORER | SA_SIGINFO
        .long   usr1Restorer
        .long   0, 0
sigchldSet:
        .long   0x10000, 0
execArguments:
        .long   0, exit7Text, 0
execEnvironment:
        .long   0
handlerText:
        .ascii  "handler ran\n"
goesOnText:
        .ascii  "tracee goes on\n"
exit7Text:
        .asciz  "exit7"
        .section .note.GNU-stack,"",@progbits
