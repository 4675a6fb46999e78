# A pseudo-denormal (exponent field 0, integer bit set) is the denormal of the same value,
# its exponent read as 1: loaded from memory and compared with +0.0 it is greater, C0 set
# (found by the fuzzer, seeds 4049, 5771 and 6079: the translated compare found it less or equal;
# seed 6413: FXAM called it unsupported).
# Every compare takes it so: it equals the normal of the same significand (FCOM, FUCOM,
# FCOMI), lies above a smaller denormal (FUCOMIP) and above +0.0 (FTST), a negative one
# below -0.0; FXAM calls it a denormal. FPREM divides 3.0 by its value (a partial
# remainder) and leaves it, the remainder of its division by 3.0, as that normal.
# environment: VEXA_CFG_X87_PRECISION_TYPE=80BIT
.intel_syntax noprefix
.text
fuzz_body:
  fld TBYTE PTR [fuzz_buf]
  fldz
  fcomp st(1)
  fnstsw ax
  and eax, 0x4500
  mov DWORD PTR [fuzz_buf+16], eax
  fld TBYTE PTR [fuzz_buf+64]
  fcom st(1)
  fnstsw ax
  and eax, 0x4500
  mov DWORD PTR [fuzz_buf+20], eax
  fucom st(1)
  fnstsw ax
  and eax, 0x4500
  mov DWORD PTR [fuzz_buf+24], eax
  fcomi st, st(1)
  pushfd
  pop eax
  and eax, 0x45
  mov DWORD PTR [fuzz_buf+28], eax
  fstp st(0)
  fld TBYTE PTR [fuzz_buf+80]
  fucomip st, st(1)
  pushfd
  pop eax
  and eax, 0x45
  mov DWORD PTR [fuzz_buf+44], eax
  ftst
  fnstsw ax
  and eax, 0x4500
  mov DWORD PTR [fuzz_buf+48], eax
  fxam
  fnstsw ax
  and eax, 0x4700
  mov DWORD PTR [fuzz_buf+52], eax
  fstp TBYTE PTR [fuzz_buf+32]
  fld TBYTE PTR [fuzz_buf+96]
  fldz
  fchs
  fcomp st(1)
  fnstsw ax
  and eax, 0x4500
  mov DWORD PTR [fuzz_buf+56], eax
  fxam
  fnstsw ax
  and eax, 0x4700
  mov DWORD PTR [fuzz_buf+60], eax
  fstp st(0)
  fld TBYTE PTR [fuzz_buf]
  fld TBYTE PTR [fuzz_buf+112]
  fprem
  fnstsw ax
  and eax, 0x400
  mov DWORD PTR [fuzz_buf+128], eax
  fstp TBYTE PTR [fuzz_buf+132]
  fld TBYTE PTR [fuzz_buf+112]
  fxch st(1)
  fprem
  fstp TBYTE PTR [fuzz_buf+144]
  fstp st(0)
  ret
.section .rodata
.p2align 2
fuzz_flags_mask: .long 0x400
fuzz_rounds: .long 160
.data
.p2align 6
fuzz_buf: .long 0x00c04000, 0x80800000, 0
.zero 52
# The normal of the same value, a smaller denormal, the negative pseudo-denormal.
.long 0x00c04000, 0x80800000, 1, 0
.long 0x00c04000, 0x40800000, 0, 0
.long 0x00c04000, 0x80800000, 0x8000, 0
# 3.0
.long 0, 0xc0000000, 0x4000
.zero 3972
.p2align 4
fuzz_initial_state: .long 0, 0, 0, 0, 0, 0, 0, 0, 0x202, 0, 0, 0, 0, 0, 0, 0
fuzz_initial_fx:
.short 0x37f
.zero 22
.long 0x1f80, 0xffff
.zero 480
.section .rodata
.p2align 2
.globl fuzz_programs
fuzz_programs:
.long 4049, fuzz_body, fuzz_buf, fuzz_initial_state, fuzz_initial_fx, fuzz_rounds, fuzz_flags_mask
.globl fuzz_program_count
fuzz_program_count: .long 1
.section .note.GNU-stack,"",@progbits
