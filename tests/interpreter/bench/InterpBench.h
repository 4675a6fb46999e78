#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

// The in-process interpreter test bench: a real thread context with its interpreter,
// subject pages at fixed low addresses, a stand-in for the run loop's restart point, a
// SIGSEGV catcher in place of the exception mechanism, a scripted interrupt service and a
// fake redirected mapping.
namespace interpbench {

// A value set for the lifetime of the object, then restored.
template <typename T>
class Scoped {
 public:
  Scoped(T* variable, T value) : variable(variable), saved(*variable) { *variable = value; }
  ~Scoped() { *variable = saved; }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  T* variable;
  T saved;
};

// What the SIGSEGV catcher saw.
struct FaultRecord {
  bool faulted = false;
  std::uint64_t address = 0;  // si_addr
  int code = 0;               // si_code
  std::uint64_t nip = 0;
  std::uint32_t siteType = 0;   // classifyFaultAddress of the NIP
  SubjectExecutionState state;  // what the interpreter's fault entry gave
  // What the interpreter's fault link answered for si_addr: whether the fault is the
  // running instruction's own access, and the subject address it names.
  bool runningInstructionsAccess = false;
  std::uint32_t subjectAddress = 0;
};

// What the scripted interrupt service saw.
struct InterruptCall {
  SubjectExecutionState state;
  bool lockHeld;
  int reason;
};

// One subject signal the recording mechanism was asked to raise.
struct RaisedSignal {
  unsigned char info[128];  // the siginfo_t as handed over
  SubjectExecutionState current;
  SubjectExecutionState delivery;
  std::uint8_t inTranslator;  // the thread's flag at the call

  const siginfo_t* record() const { return reinterpret_cast<const siginfo_t*>(info); }
};

// An exception mechanism that records every raised subject signal, installed as the
// process's mechanism for its lifetime. Scripted to deliver, it restarts the run loop at
// the delivery state (as a subject handler's entry would); otherwise it returns.
class RecordingMechanism : public ExceptionMechanism {
 public:
  explicit RecordingMechanism(bool deliver);
  ~RecordingMechanism() override;

  HandleResponse handleHostSignal(ThreadContext*, siginfo_t*, ExceptionState*) override;
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) override {}
  HandleResponse runSubjectHandler(siginfo_t*, ExceptionState*, ThreadContext*) override;
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  void raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState current,
                          SubjectExecutionState delivery) override;

  bool deliver;
  std::vector<RaisedSignal> raised;

 private:
  ExceptionMechanism* saved;
};

// The system calls the bench serves in place of the process emulation, installed as the
// interpreter's system-call entry for its lifetime: write (into `output`, whatever the
// descriptor), exit and exit_group (which leave the run loop, the status kept),
// rt_sigaction and sigaltstack (0). Any other call gives -ENOSYS.
class SyscallDouble {
 public:
  SyscallDouble();
  ~SyscallDouble();

  static SyscallDouble* active;
  std::string output;
  std::vector<std::uint32_t> numbers;  // every call, in order
  bool exited = false;
  std::uint32_t exitStatus = 0;

 private:
  void (*saved)(ThreadContext*);
};

class Bench {
 public:
  Bench();
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  ThreadContext* context;
  X86VoskInterpreter* interpreter;
  DelegateState* state() { return interpreter->delegate.state; }

  // Subject pages at `address` (fixed, low, must be free), unmapped by the destructor.
  void* mapSubjectPages(std::uint32_t address, std::uint32_t pages, int protection);
  static std::uint8_t* host(std::uint32_t address) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
  }
  // `bytes` bytes of subject memory at `address`, little-endian.
  static void putLittle(std::uint32_t address, std::uint64_t value, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) host(address)[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  static std::uint64_t getLittle(std::uint32_t address, std::uint32_t bytes) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(host(address)[i]) << (8 * i);
    return value;
  }

  // Register words in the run byte order, through the interpreter's own conversion.
  std::uint32_t word(std::uint32_t id) const;
  void setWord(std::uint32_t id, std::uint32_t value);
  // A copy of the whole register file.
  std::vector<std::uint32_t> snapshot() const;

  // Runs `body` with the SIGSEGV catcher installed; a fault ends it and is returned.
  template <typename Body>
  FaultRecord catchFault(Body body) {
    armFaultCatcher();
    if (sigsetjmp(*faultJump(), 1) == 0) body();
    return disarmFaultCatcher();
  }

  // Runs `body` at the run loop's restart point: true when it restarted the run loop, with
  // the restart record's {tag, address} in *restartedAt.
  template <typename Body>
  bool catchRestart(Body body, SubjectExecutionState* restartedAt) {
    if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {
      body();
      return false;
    }
    *restartedAt = SubjectExecutionState(context->restartRecord.restartTag, context->restartRecord.restartAddress);
    return true;
  }

  // Copies `bytes` to linear address `at` and runs that one instruction through the decoder
  // instance of the running tag's code size, as the block loop would: true when it left
  // through the run loop's restart point (*restartedAt then holds where). *record receives
  // the instruction's decode record.
  bool runInstruction(const std::vector<std::uint8_t>& bytes, std::uint32_t at,
                      X86NInstruction<InstructionFetchBuffer>** record, SubjectExecutionState* restartedAt);
  // A GDT or LDT entry as the subject writes it: a little-endian user_desc.
  static void setDescriptor(std::uint32_t* entry, std::uint32_t index, std::uint32_t base, std::uint32_t limit,
                            std::uint32_t flags);

  // The scripted interrupt service: records every call; with `deliver` set it releases the
  // atomic-operation lock and restarts the run loop at the given state, else it returns.
  void scriptInterrupts(bool deliver);
  std::vector<InterruptCall> interruptCalls;

  // A redirected mapping of [first, first + pages pages) in a real window; its window address.
  std::uint64_t addFakeRedirectedMapping(std::uint32_t first, std::uint32_t pages);

 private:
  void armFaultCatcher();
  FaultRecord disarmFaultCatcher();
  static sigjmp_buf* faultJump();

  struct Mapping {
    void* address;
    std::size_t length;
  };
  std::vector<Mapping> mappings;
  bool redirected = false;
};

}  // namespace interpbench
