#pragma once

struct ExceptionState;
class ThreadContext;

// Copies the host registers saved in the signal context that hold subject registers in
// translated code (as the register maps have them, so the XMM registers only while
// SSE_ENABLED is set) into the thread's register file, in the run byte order: the low
// word of a general register, a floating-point register's double, a vector register's 16
// bytes (at its XMM register's words in the storage xmmArea addresses). With the
// register file byte-swapped, words and doubles are stored byte-reversed and vectors with
// all 16 bytes reversed. Without saved vector registers, none are copied.
void copyTargetRegistersToSubjectState(const ExceptionState* state, ThreadContext* context);

// Where a register dump is written: a printf-shaped sink.
typedef bool (*RegisterDumpSink)(const char* format, ...);

// The host registers of the signal context and the stack words from 128 bytes below its
// saved stack pointer to 128 above, into the log. A stack word that cannot be read ends
// the stack part there.
void dumpTargetRegisters(const ExceptionState* state);
void writeTargetRegisterDump(const ExceptionState* state, RegisterDumpSink sink);
