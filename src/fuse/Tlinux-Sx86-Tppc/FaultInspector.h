#pragma once

#include <ucontext.h>

#include <csignal>
#include <cstdint>

#include "utilities/Tppc/PPCInstructionDecoder.h"
#include "utilities/Tppc/PowerPCInstructionFrame.h"

class ThreadContext;
struct ExceptionState;

// The visitor base of the PowerPC decoder's fault inspection: every instruction without an
// operation of the inspector, and every word without an instruction, reaches
// decodeUnhandled.
class FaultInspectorBase {
 public:
  virtual ~FaultInspectorBase() = default;
  virtual void decodeUnhandled(PPCTargetInterpreterInstruction word) = 0;
};

// Looks at the host instruction a fault interrupted: decodes it from the saved context
// through the PowerPC decoder and records the effective address, size and kind of its
// memory access. One inspector lives on its caller's stack for one inspection.
class FaultInspector : public FaultInspectorBase {
 public:
  // The decoder leads only the memory instructions to operations of their own.
  static constexpr bool decodesEveryInstruction = false;

  explicit FaultInspector(ExceptionState* context);
  ~FaultInspector() override = default;

  // Fetches the word at NIP (byte-reversed when the thread ran little-endian) and decodes
  // it; afterwards `decoded` tells whether it is a load or store the decoder knows.
  void decodeFaultingInstruction();

  // The decoder's calls: one operation per memory instruction (decodeLwz and the rest),
  // each deciding by its access row; and every other instruction. Among those, a whole-
  // vector access (lvx, stvx) is still decoded by its access row: where the host's signal
  // frame carries no trustworthy interrupt kind and DSISR, the decoded access is what tells
  // a faulting vector store from a load; anything else leaves the decoding failed.
#define FAULT_INSPECTOR_OPERATION(Name, row) void decode##Name(PPCTargetInterpreterInstruction word);
  PPC_DECODER_MEMORY_INSTRUCTIONS(FAULT_INSPECTOR_OPERATION)
#undef FAULT_INSPECTOR_OPERATION
  void decodeUnhandled(PPCTargetInterpreterInstruction word) override;

  // A load or store: its address, size and kind; a string transfer is never decoded as one
  // access; a multiple-word transfer ends with an internal error.
  void decodeRow(const PowerPCInstructionRow& row, PPCTargetInterpreterInstruction word);
  void decodeAccess(const PowerPCInstructionRow& row, PPCTargetInterpreterInstruction word);
  void decodeMultiple(const PowerPCInstructionRow& row, PPCTargetInterpreterInstruction word);

  // Rebuilds the siginfo the subject must see for a host SIGSEGV or SIGBUS, or sets *retry
  // when the faulting instruction should simply run again. A thread retries a given fault
  // (NIP, address, signal) once: the same fault again right after is left as it is.
  static void determineCorrectSiginfo(siginfo_t* info, ExceptionState* context, bool* retry);

  // 2 when the faulting instruction is a store whose bytes run past the end of its
  // 4096-byte page and it was completed (or memoryMapLock is busy, so that it is retried),
  // else 0.
  static int isStoreCrossingPage(ThreadContext* thread, ExceptionState* context);

  // The access of the faulting instruction: true with its address, size and kind (1 load,
  // 2 store) when it is a load or store the decoder knows; false otherwise, outputs
  // untouched.
  static bool getFaultingAccess(const ExceptionState* context, std::uint64_t* address, std::uint64_t* size,
                                std::int64_t* kind);

  ExceptionState* context;
  std::uint8_t targetLittleEndian;
  std::uint64_t faultAddress = 0;
  std::uint8_t accessSize = 0;
  std::uint32_t accessKind = 0;  // 1 load, 2 store
  PPCInstructionDecoder<FaultInspector> decoder;
  std::uint8_t decoded;
  std::uint8_t instructionUnreadable = 0;  // the word at NIP could not be read
};

// Answers of handlePageCrossingStoreFault.
enum PageCrossingAnswer {
  PAGE_CROSSING_NOT_TAKEN = 0,  // not such a store, or it could not be completed: forward the fault
  PAGE_CROSSING_COMPLETED = 1,  // the target interpreter completed it: resume at the changed context
  PAGE_CROSSING_RESENT = 2,     // memoryMapLock was busy: the signal was sent to this thread again
};

// Gives a store of translated code that crosses a host page a second chance through the
// target interpreter (see the answers above). Only a fault at translated code outside a
// safe point, sent by the kernel (si_code 0) or by tkill, is taken.
int handlePageCrossingStoreFault(ThreadContext* thread, siginfo_t* info, ExceptionState* context);

// Runs the target interpreter on the faulting instruction under memoryMapLock, taken with
// one try: false when the lock is busy; else true with the interpreter's result (or a
// refusal, 2, when the process has none).
bool runTargetInterpreterOnFault(ThreadContext* thread, ExceptionState* context, std::uint32_t* result);

// The access of the faulting instruction in a signal context, for the host's fault facts
// (their decodeFaultingAccess link): address, size and kind; false when it has none.
bool decodeForFacts(const ucontext_t* context, std::uint64_t* address, std::uint64_t* size, std::int64_t* kind);
