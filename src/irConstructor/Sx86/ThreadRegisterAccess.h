// The subject's registers as code outside translated code reads and writes them: through
// the register file of a thread context, in its byte order, with the byte and word
// registers as views of their general registers.
#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/RegisterID.h"

class ThreadContext;

// Extension of a word register (AX to DI) on reading: 1 sign-extends its 16 bits, 2
// zero-extends them, 0 gives the whole general register.
constexpr std::uint32_t THREAD_REGISTER_WHOLE = 0;
constexpr std::uint32_t THREAD_REGISTER_SIGN_EXTENDED = 1;
constexpr std::uint32_t THREAD_REGISTER_ZERO_EXTENDED = 2;

// The register's 32-bit value zero-extended to 64 bits. AL to BL give the whole general
// register, AH to BH that register shifted right by 8: the caller masks.
std::uint64_t readThreadRegister(ThreadContext* context, RegisterID id, std::uint32_t extension);
// AL to BL replace bits 0-7, AH to BH bits 8-15, AX to DI bits 0-15 of their general
// register; every other id is written whole (the value's low 32 bits).
void writeThreadRegister(ThreadContext* context, RegisterID id, std::uint64_t value);
// The 64-bit slot starting at id as a double; the single-precision word at id widened.
double readThreadRegisterDouble(ThreadContext* context, RegisterID id);
double readThreadRegisterFloat(ThreadContext* context, RegisterID id);
void writeThreadRegisterDouble(ThreadContext* context, RegisterID id, double value);
// The compatibility-tag word: comptag1 the high half, comptag2 the low half.
void readThreadCompatibilityTagWord(std::uint64_t* out, ThreadContext* context);
void writeThreadCompatibilityTagWord(ThreadContext* context, std::uint64_t tag);
