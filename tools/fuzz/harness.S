# Runs one round of the running generated program: loads its registers, flags and
# x87/MMX/SSE state, calls its body on its own stack (inside the checked buffer) and
# stores the state back, the flags the program leaves undefined cleared.
.intel_syntax noprefix
.text
.globl fuzz_round
fuzz_round:
  push ebp
  push ebx
  push esi
  push edi
  mov DWORD PTR [fuzz_host_esp], esp
  fxsave [fuzz_host_fx]
  fxrstor [fuzz_fx]
  mov esp, DWORD PTR [fuzz_state+16]
  push DWORD PTR [fuzz_state+32]
  popfd
  mov eax, DWORD PTR [fuzz_state+0]
  mov ecx, DWORD PTR [fuzz_state+4]
  mov edx, DWORD PTR [fuzz_state+8]
  mov ebx, DWORD PTR [fuzz_state+12]
  mov ebp, DWORD PTR [fuzz_state+20]
  mov esi, DWORD PTR [fuzz_state+24]
  mov edi, DWORD PTR [fuzz_state+28]
  call DWORD PTR [fuzz_entry]
  mov DWORD PTR [fuzz_state+0], eax
  mov DWORD PTR [fuzz_state+4], ecx
  mov DWORD PTR [fuzz_state+8], edx
  mov DWORD PTR [fuzz_state+12], ebx
  mov DWORD PTR [fuzz_state+16], esp
  mov DWORD PTR [fuzz_state+20], ebp
  mov DWORD PTR [fuzz_state+24], esi
  mov DWORD PTR [fuzz_state+28], edi
  mov esp, DWORD PTR [fuzz_host_esp]
  pushfd
  pop eax
  and eax, DWORD PTR [fuzz_mask]
  mov DWORD PTR [fuzz_state+32], eax
  cld
  fxsave [fuzz_fx]
  fxrstor [fuzz_host_fx]
  pop edi
  pop esi
  pop ebx
  pop ebp
  ret

.bss
.p2align 4
fuzz_host_fx: .space 512
fuzz_host_esp: .space 4
.section .note.GNU-stack,"",@progbits
