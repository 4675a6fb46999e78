/* A loop that calls across the program and a shared library: every round the program's
   code calls the C library's strlen and labs through their PLT entries and returns. The
   sums are printed at the end. */
	.section .rodata
text:	.asciz	"crossing the border"
format:	.asciz	"%u %d\n"

	.text
	.globl	main
main:
	push	%ebx
	push	%esi
	push	%edi
	xor	%esi, %esi
	xor	%edi, %edi
	mov	$2000, %ebx
1:	push	$text
	call	strlen
	add	$4, %esp
	add	%eax, %esi
	mov	%ebx, %eax
	sub	$1000, %eax
	push	%eax
	call	labs
	add	$4, %esp
	add	%eax, %edi
	dec	%ebx
	jnz	1b
	push	%edi
	push	%esi
	push	$format
	call	printf
	add	$12, %esp
	xor	%eax, %eax
	pop	%edi
	pop	%esi
	pop	%ebx
	ret

	.section .note.GNU-stack, "", @progbits
