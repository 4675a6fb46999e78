/* A hot loop whose body is 298 straight instructions and its closing DEC and JNZ: with the
   shipped limit of 200 instructions a block, each round runs a block of 200 and one of
   100. The words it mixes are printed at the end. */
#include "fixture.inc"

	.globl	_start
_start:
	mov	$0x12345678, %eax
	mov	$0x9abcdef0, %ebx
	mov	$0x0badf00d, %edx
	mov	$1000, %ecx
round:
	.rept	74
	add	$0x9e3779b9, %eax
	rol	$5, %eax
	xor	%eax, %ebx
	sub	%ebx, %edx
	.endr
	add	%edx, %eax
	ror	$3, %ebx
	dec	%ecx
	jnz	round
	call	put_hex
	mov	%ebx, %eax
	call	put_hex
	mov	%edx, %eax
	call	put_hex
	call	put_newline
	jmp	finish
