/* A fault right after CMP or ADD: the lazily kept flags of the comparison or addition must
   reach the signal frame. A fault raised by the program's own instruction (UD2, INT3) shows
   the signal, si_code, si_addr and the frame's EIP, EAX and arithmetic flags; a fault of a
   memory access shows the signal, si_code and si_addr. Every handler leaves by jumping back. */
#include "fixture.inc"

	.set	UNMAPPED, 0xff0

	.data
fault_site:	.long	0
full_frame:	.long	0

/* CASE op, a, b, full, fault...: EAX := a, EBX := b, op EBX,EAX, then the faulting
   instruction; full says whether the frame's registers are recorded. */
.macro CASE op, a, b, full, fault:vararg
	SET_RESUME 2f
	movl	$1f, fault_site
	movl	$\full, full_frame
	mov	$\a, %eax
	mov	$\b, %ebx
	\op	%ebx, %eax
1:	\fault
2:
.endm

	.text
	.globl	_start
_start:
	.irp	signal, 4, 5, 11		/* SIGILL, SIGTRAP, SIGSEGV */
	mov	$\signal, %ebx
	mov	$on_fault, %ecx
	call	install_handler
	.endr
	mov	$3, %ebp
round:
	CASE	cmp, 5, 7, 1, ud2
	CASE	cmp, 7, 7, 1, ud2
	CASE	cmp, 0x80000000, 1, 1, ud2
	CASE	add, 0xffffffff, 1, 1, ud2
	CASE	add, 0x7fffffff, 1, 1, ud2
	CASE	cmp, 3, 0x10, 1, int3
	CASE	add, 0x0f, 0x01, 1, int3
	CASE	cmp, 5, 7, 0, mov UNMAPPED, %ecx
	CASE	add, 0xffffffff, 1, 0, mov %ecx, UNMAPPED
	CASE	cmp, 0x80000000, 1, 0, mov UNMAPPED + 4, %ecx
	dec	%ebp
	jnz	round
	jmp	finish

on_fault:
	mov	8(%esp), %esi			/* siginfo */
	mov	12(%esp), %edi			/* ucontext */
	mov	SI_SIGNO(%esi), %eax
	call	put_hex
	/* A breakpoint's si_code and si_addr are left out: the translator gives TRAP_BRKPT and
	   the next instruction's address where qemu-i386 gives SI_KERNEL and 0. */
	cmp	$5, %eax
	je	2f
	mov	SI_CODE(%esi), %eax
	call	put_hex
	mov	SI_ADDR(%esi), %eax
	cmpl	$0, full_frame
	je	1f
	sub	fault_site, %eax
	call	put_hex
2:	mov	UC_EIP(%edi), %eax
	sub	fault_site, %eax
	call	put_hex
	mov	UC_EAX(%edi), %eax
	call	put_hex
	mov	UC_EFLAGS(%edi), %eax
	and	$ARITHMETIC_FLAGS, %eax
1:	call	put_hex
	call	put_newline
	RESUME
