/*
 * Supplies the machinery with which a test can run interpreter code inside its own process and
 * observe how it ends. Hooks are swapped in through process-wide pointers and a SIGSEGV action,
 * and what they see is recorded in the bench, the mechanism, the syscall double or a file-level
 * fault record. Code under test may end by a jump instead of a return: a fault jumps to
 * faultPoint, a restart to the context's restartPoint, so each recorder stores its findings before
 * it gives up control. The matching sigsetjmp must already be active, which catchFault and
 * catchRestart see to. The hooks find their bench through one global, so benches must not overlap
 * in time.
 */
#include "InterpBench.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/InterruptService.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

namespace interpbench {

namespace {

constexpr std::size_t PAGE = 4096;
constexpr int NIP_INDEX = 32;  // the NIP's slot among the saved general registers

// A signal handler and a plain function pointer carry no user argument, so both callbacks below
// reach the bench through this.
Bench* activeBench = nullptr;
sigjmp_buf faultPoint;
FaultRecord lastFault;
struct sigaction savedAction;
bool deliverInterrupts = false;

// Ends the faulting body by jumping back into catchFault, since a normal return would rerun the
// faulting access. The jump delivers 1, so sigsetjmp looks non-zero there and the body is not
// entered again. The interpreter is queried here, while its state is still that of the fault.
void faultCatcher(int, siginfo_t* info, void* raw) {
  ucontext_t* uc = static_cast<ucontext_t*>(raw);
  lastFault.faulted = true;
  lastFault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  lastFault.code = info->si_code;
  lastFault.nip = uc->uc_mcontext.gp_regs[NIP_INDEX];
  lastFault.siteType = classifyFaultAddress(lastFault.nip);
  lastFault.runningInstructionsAccess = MachineStateLinks::interpreterAccessFault(
      activeBench->context, lastFault.address, &lastFault.subjectAddress);
  lastFault.state = activeBench->interpreter->stateAtFault();
  siglongjmp(faultPoint, 1);
}

void scriptedInterruptService(SubjectExecutionState state, ThreadContext* context, int reason) {
  // The lock state is sampled before the release below, so lockHeld tells what the interrupted
  // code held.
  activeBench->interruptCalls.push_back({state, isStaticLockHeldBy(&interpreterAtomicLock, context), reason});
  if (!deliverInterrupts) return;
  if (isStaticLockHeldBy(&interpreterAtomicLock, context)) releaseStaticLock(&interpreterAtomicLock, context);
  // catchRestart reads the tag and address from this record once the jump lands, so both must be
  // set first. The jump value 2 matters just in being non-zero.
  context->restartRecord.restartTag = state.tag;
  context->restartRecord.restartAddress = state.address;
  siglongjmp(context->restartRecord.restartPoint, 2);
}

}  // namespace

// The old mechanism is captured in the initialiser list, before the body overwrites the global.
// Nested recorders must therefore be destroyed in reverse order.
RecordingMechanism::RecordingMechanism(bool deliver) : deliver(deliver), saved(theExceptionMechanism) {
  theExceptionMechanism = this;
}

RecordingMechanism::~RecordingMechanism() { theExceptionMechanism = saved; }

HandleResponse RecordingMechanism::handleHostSignal(ThreadContext*, siginfo_t*, ExceptionState*) {
  return REQUIRE_RETURN;
}

HandleResponse RecordingMechanism::runSubjectHandler(siginfo_t*, ExceptionState*, ThreadContext*) {
  return REQUIRE_RETURN;
}

void RecordingMechanism::raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState current,
                                            SubjectExecutionState delivery) {
  RaisedSignal signal;
  // Copies a fixed 128 bytes, so info must point to a full siginfo_t and not to a shorter prefix.
  std::memcpy(signal.info, info, sizeof signal.info);
  signal.current = current;
  signal.delivery = delivery;
  signal.inTranslator = context->inTranslator;
  // Recorded before the restart, because control is not expected to come back from a delivery.
  raised.push_back(signal);
  if (deliver) restartRunLoop(&context->restartRecord, delivery, context);
}

namespace {

constexpr std::uint32_t SYS_EXIT_I386 = 1;
constexpr std::uint32_t SYS_WRITE_I386 = 4;
constexpr std::uint32_t SYS_RT_SIGACTION_I386 = 174;
constexpr std::uint32_t SYS_SIGALTSTACK_I386 = 186;
constexpr std::uint32_t SYS_EXIT_GROUP_I386 = 252;
// An i386 call reports an error as a negative number in EAX; -38 becomes 0xFFFFFFDA.
constexpr std::uint32_t ENOSYS_RESULT = static_cast<std::uint32_t>(-38);

// Follows the i386 convention: the number arrives in EAX, the arguments in EBX, ECX and EDX, and
// the result replaces EAX. Register words are kept in run byte order, hence the conversion on the
// way in and out.
void servedSyscall(ThreadContext* context) {
  SyscallDouble* double_ = SyscallDouble::active;
  auto word = [context](std::uint32_t id) { return toRunByteOrder32(context->registers[id]); };
  std::uint32_t number = word(REG_EAX);
  double_->numbers.push_back(number);
  std::uint32_t result = ENOSYS_RESULT;
  switch (number) {
    case SYS_WRITE_I386:
      // ECX is taken as a directly usable host address and EDX as the length. The full length is
      // reported back, so the subject never sees a partial write.
      double_->output.append(reinterpret_cast<const char*>(Bench::host(word(REG_ECX))), word(REG_EDX));
      result = word(REG_EDX);
      break;
    case SYS_EXIT_I386:
    case SYS_EXIT_GROUP_I386:
      // Set before leaving the run loop, so the test can still read them afterwards.
      double_->exited = true;
      double_->exitStatus = word(REG_EBX);
      leaveRunLoop(&context->restartRecord);
    case SYS_RT_SIGACTION_I386:
    case SYS_SIGALTSTACK_I386:
      result = 0;
      break;
    default:
      break;
  }
  context->registers[REG_EAX] = toRunByteOrder32(result);
}

}  // namespace

SyscallDouble* SyscallDouble::active = nullptr;

SyscallDouble::SyscallDouble() : saved(InterpreterLinks::handleSyscall) {
  active = this;
  InterpreterLinks::handleSyscall = &servedSyscall;
}

// Clears the active pointer and does not restore an earlier one, so doubles must not be nested.
SyscallDouble::~SyscallDouble() {
  InterpreterLinks::handleSyscall = saved;
  active = nullptr;
}

Bench::Bench() {
  context = new ThreadContext();
  context->initialise();
  context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  interpreter = context->interpreter;
  activeBench = this;
}

// The lock is released while the context that owns it still exists, and the context is deleted
// last.
Bench::~Bench() {
  interruptServiceReleasingAtomicLock = &serviceInterruptReleasingAtomicLock;
  if (isStaticLockHeldBy(&interpreterAtomicLock, context)) releaseStaticLock(&interpreterAtomicLock, context);
  // The pointer is nulled so that a later bench does not find a deleted mapper. The window itself
  // is in mappings and is unmapped by the loop below.
  if (redirected) {
    delete theRedirectingMapper;
    theRedirectingMapper = nullptr;
  }
  for (const Mapping& mapping : mappings) munmap(mapping.address, mapping.length);
  activeBench = nullptr;
  delete context;
}

void* Bench::mapSubjectPages(std::uint32_t address, std::uint32_t pages, int protection) {
  void* wanted = host(address);
  // With MAP_FIXED_NOREPLACE an occupied range makes the call fail instead of replacing what is
  // there. Kernels that don't know the flag treat the address as a hint and may map elsewhere, so
  // the result is compared with the request.
  void* got = mmap(wanted, pages * PAGE, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got != wanted) {
    if (got != MAP_FAILED) munmap(got, pages * PAGE);
    std::abort();
  }
  mappings.push_back({got, pages * PAGE});
  return got;
}

std::uint32_t Bench::word(std::uint32_t id) const { return toRunByteOrder32(context->registers[id]); }
void Bench::setWord(std::uint32_t id, std::uint32_t value) { context->registers[id] = toRunByteOrder32(value); }

// The words stay in run byte order; compare them with another snapshot, or convert them first.
std::vector<std::uint32_t> Bench::snapshot() const {
  return std::vector<std::uint32_t>(context->registers, context->registers + LAST_VALUE_RegisterID);
}

sigjmp_buf* Bench::faultJump() { return &faultPoint; }

void Bench::armFaultCatcher() {
  // Starting from an empty record makes faulted stay false when the body completes.
  lastFault = FaultRecord();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = faultCatcher;
  // SA_NODEFER leaves SIGSEGV unblocked while the handler runs, which suits a handler that leaves
  // by a jump.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &action, &savedAction);
}

FaultRecord Bench::disarmFaultCatcher() {
  sigaction(SIGSEGV, &savedAction, nullptr);
  return lastFault;
}

void Bench::scriptInterrupts(bool deliver) {
  deliverInterrupts = deliver;
  // Calls from an earlier script are dropped, so the list covers the current one.
  interruptCalls.clear();
  interruptServiceReleasingAtomicLock = &scriptedInterruptService;
}

std::uint64_t Bench::addFakeRedirectedMapping(std::uint32_t first, std::uint32_t pages) {
  MemoryMapError error = 0;
  const std::uint64_t window =
      RedirectingSharedMemoryMapper::mapAnonymousRedirected(first, pages * PAGE, true, true, false, error);
  if (error != 0) std::abort();
  redirected = true;
  mappings.push_back({reinterpret_cast<void*>(window), pages * PAGE});
  return window;
}

bool Bench::runInstruction(const std::vector<std::uint8_t>& bytes, std::uint32_t at,
                           X86NInstruction<InstructionFetchBuffer>** record, SubjectExecutionState* restartedAt) {
  // The target pages must already be mapped and writable.
  std::memcpy(host(at), bytes.data(), bytes.size());
  return catchRestart(
      [&] {
        *record = beginInterpretedInstruction(interpreter, at);
        // The opcode's first byte is consumed here and picks the handler, which gets the record
        // positioned after it. For bytes 0F A2 the index is 0x0F. The record pointer was stored
        // beforehand, so the caller has it even if the handler restarts.
        std::uint32_t first = (*record)->fetch8();
        if (interpreter->runningTag & X86CompatibilityTag::CODE16) {
          X86InterpreterInstanceA::block.entries[first](&interpreter->delegate, *record);
        } else {
          X86InterpreterInstanceB::block.entries[first](&interpreter->delegate, *record);
        }
      },
      restartedAt);
}

// The words are swapped unconditionally; on a big-endian host index 6 lands in memory as 06 00 00
// 00.
void Bench::setDescriptor(std::uint32_t* entry, std::uint32_t index, std::uint32_t base, std::uint32_t limit,
                          std::uint32_t flags) {
  entry[0] = __builtin_bswap32(index);
  entry[1] = __builtin_bswap32(base);
  entry[2] = __builtin_bswap32(limit);
  entry[3] = __builtin_bswap32(flags);
}

}  // namespace interpbench
