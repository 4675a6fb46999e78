/* A timer signal arriving in a hot loop whose handler edits its frame and returns: the loop
   goes on with the edits. The loops close through a block that jumps to itself, through a
   backward jump of a second block, and through a computed jump; the handler either sets
   EDI, which ends the loop, or moves EIP past the loop, and in both cases sets EAX. A
   handler that finds the frame outside the loop (the timer came early) arms the timer again
   and returns. Each case shows EAX, EDI and ESI after the loop. */
#include "fixture.inc"

	.set	SYS_SETITIMER, 104
	.set	SIGALRM, 14
	.set	SET_EDI, 0
	.set	MOVE_EIP, 1

	.data
one_shot:	.long	0, 0, 0, 20000		/* no interval, 20 ms */
loop_low:	.long	0
loop_high:	.long	0
edit_kind:	.long	0

/* CASE loop, edit: runs loop (a routine whose loop lies in [loop, loop_exit)) with EAX,
   EDI and ESI known, the timer armed. */
.macro CASE loop, edit
	movl	$\loop, loop_low
	movl	$\loop\()_exit, loop_high
	movl	$\edit, edit_kind
	mov	$0x11111111, %eax
	xor	%edi, %edi
	mov	$0x55555555, %esi
	call	arm_timer
	call	\loop
	call	put_hex
	mov	%edi, %eax
	call	put_hex
	mov	%esi, %eax
	call	put_hex
	call	put_newline
.endm

	.text
	.globl	_start
_start:
	mov	$SIGALRM, %ebx
	mov	$on_timer, %ecx
	call	install_handler
	.irp	loop, self_loop, two_block_loop, computed_loop
	CASE	\loop, SET_EDI
	CASE	\loop, MOVE_EIP
	.endr
	jmp	finish

arm_timer:
	push	%eax
	push	%ebx
	push	%ecx
	push	%edx
	mov	$SYS_SETITIMER, %eax
	xor	%ebx, %ebx			/* ITIMER_REAL */
	mov	$one_shot, %ecx
	xor	%edx, %edx
	int	$0x80
	pop	%edx
	pop	%ecx
	pop	%ebx
	pop	%eax
	ret

/* A block that jumps to itself. */
self_loop:
	xor	%ecx, %ecx
1:	inc	%ecx
	test	%edi, %edi
	jz	1b
self_loop_exit:
	ret

/* Two blocks: a forward jump into the second, whose backward jump closes the loop. */
two_block_loop:
	xor	%ecx, %ecx
1:	inc	%ecx
	jmp	2f
	.fill	16, 1, 0x90
2:	add	$2, %ecx
	test	%edi, %edi
	jz	1b
two_block_loop_exit:
	ret

/* A computed jump closes the loop. */
computed_loop:
	mov	$1f, %ebx
1:	inc	%ecx
	test	%edi, %edi
	jnz	computed_loop_exit
	jmp	*%ebx
computed_loop_exit:
	ret

/* The handler returns through rt_sigreturn; what it changes in the frame is what the
   interrupted code goes on with. */
on_timer:
	mov	12(%esp), %edx			/* ucontext */
	mov	UC_EIP(%edx), %eax
	cmp	loop_low, %eax
	jb	1f
	cmp	loop_high, %eax
	jae	1f
	movl	$0x5a5a5a5a, UC_EAX(%edx)
	cmpl	$SET_EDI, edit_kind
	jne	2f
	movl	$1, UC_EDI(%edx)
	ret
2:	mov	loop_high, %eax
	mov	%eax, UC_EIP(%edx)
	ret
1:	call	arm_timer
	ret
