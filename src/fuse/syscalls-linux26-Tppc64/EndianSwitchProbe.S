/* nativeEndianSwitch: does the kernel's fast endian-switch call work? The call, when the
   kernel has it, returns to the next instruction with the thread in little-endian order.
   The words after it are laid out so that both orders decode usefully:

     big-endian (no fast switch)       little-endian (switched)
     b     .+8                         tdi 0,0,0x48  (never traps: a no-op)
     tdi   0,0,0x48  (not reached)     b     .+8
     b     failed                      (skipped)
     (not reached)                     li    r0,FAST_ENDIAN_SWITCH_CALL
     (not reached)                     sc    (switches back to big-endian)
     li    r3,1 ... (success)

   A kernel without the call answers an error in big-endian order and the first word
   leads to the failure path. (ELFv1, 64-bit PowerPC.) */

/* The kernel's fast endian-switch call number (handled in its system-call entry, not a
   numbered call of <sys/syscall.h>). */
#define FAST_ENDIAN_SWITCH_CALL 0x1ebe

/* An instruction word stored in little-endian order. */
.macro LITTLE_ENDIAN_WORD word
	.long	((\word & 0xff) << 24) | (((\word >> 8) & 0xff) << 16) | (((\word >> 16) & 0xff) << 8) | ((\word >> 24) & 0xff)
.endm

	.machine power7

	.section ".opd", "aw"
	.align 3
	.globl nativeEndianSwitch
nativeEndianSwitch:
	.quad .L.nativeEndianSwitch, .TOC.@tocbase, 0
	.previous
	.type nativeEndianSwitch, @function

	.text
	.align 2
.L.nativeEndianSwitch:
	li	%r0, FAST_ENDIAN_SWITCH_CALL
	sc
	.globl	nativeEndianSwitchLayout
nativeEndianSwitchLayout:
	.long	0x48000008			/* BE: b .+8 ; LE: tdi 0,0,0x48 */
	LITTLE_ENDIAN_WORD 0x48000008		/* LE: b .+8 */
	b	1f				/* BE: failed */
	LITTLE_ENDIAN_WORD (0x38000000 | FAST_ENDIAN_SWITCH_CALL)	/* LE: li r0,call */
	LITTLE_ENDIAN_WORD 0x44000002		/* LE: sc */
	.globl	nativeEndianSwitchLayoutEnd
nativeEndianSwitchLayoutEnd:
	li	%r3, 1
	blr
1:	li	%r3, 0
	blr
	.size nativeEndianSwitch, . - .L.nativeEndianSwitch
