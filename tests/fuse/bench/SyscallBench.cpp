/*
 * Runs single system calls in process against a thread context and hands back what they left.
 * Construction replaces process-wide state (conventions, cache line size, page maps, area list),
 * and destruction puts back the saved globals and empties the maps again, so two benches must not
 * overlap. A call goes from loaded registers through the handler to EAX, while the memory helpers
 * reach the same subject addresses through the mapper's translation.
 */
#include "SyscallBench.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "utilities/common/FoundationWords.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace syscallbench {

namespace {

std::uint8_t* host(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(SoftwareMultiRangePosixMemoryMapper::getTargetAddress(address));
}

}  // namespace

// The initialiser list saves the globals before the body overwrites them. The page maps and area
// list are emptied before the context exists, so nothing from an earlier bench is carried over.
Bench::Bench()
    : savedConventions(theSubjectConventions),
      savedThreadManager(theThreadManager),
      savedLineSize(targetDataCacheLineSize) {
  targetDataCacheLineSize = 128;
  resetPageMapsForTesting();
  RangeMemoryManager::resetForTesting();
  context = new ThreadContext();
  context->initialise();
  context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  conventions.initialiseDescriptorTables(context);
  theSubjectConventions = &conventions;
}

// The order matters: the context leaves the thread manager before either is deleted, and it is
// deleted last because releasing the mappings still needs it.
Bench::~Bench() {
  if (threadManager != nullptr) {
    threadManager->removeContext(context);
    delete threadManager;
    theThreadManager = savedThreadManager;
  }
  for (const Mapping& mapping : mappings) {
    // An area that was only recorded has no pages of its own to give back.
    if (!mapping.committed) continue;
    MemoryMapError error = 0;
    SoftwareMultiRangePosixMemoryMapper::releaseSubjectRange(context, mapping.start, mapping.length, error);
  }
  RangeMemoryManager::resetForTesting();
  resetPageMapsForTesting();
  theSubjectConventions = savedConventions;
  targetDataCacheLineSize = savedLineSize;
  delete context;
}

void Bench::mapSubject(std::uint32_t start, std::uint32_t length, bool read, bool write, bool execute,
                       bool recordOnly) {
  if (!recordOnly) {
    MemoryMapError error = 0;
    const std::uint64_t mapped = SoftwareMultiRangePosixMemoryMapper::commitMapping(
        context, start, length, {true, true, false, true, false}, error, 0);
    // Callers use fixed subject addresses, so a mapping placed anywhere else is as useless as a
    // failed one and ends the process.
    if (mapped != start || error != 0) std::abort();
  }
  RangeMemoryManager::recordMappingInRange(start, length, read, write, execute, MEMORY_MAP_ORDINARY, false, nullptr, 0,
                                           0, -1, 0);
  mappings.push_back({start, length, !recordOnly});
}

void Bench::registerWithThreadManager() {
  threadManager = new TranslatorThreadManager();
  theThreadManager = threadManager;
  threadManager->addContext(context);
}

void Bench::loadCall(ThreadContext* context, std::uint32_t number, std::initializer_list<std::uint32_t> arguments) {
  // The i386 argument order. Arguments {3, 4096} give EBX 3, ECX 4096 and 0 in the other four; a
  // seventh argument would be dropped.
  static const RegisterID ids[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
  const std::uint32_t* argument = arguments.begin();
  std::uint32_t* registers = context->registers;
  for (RegisterID id : ids) writeRegisterWord(registers, id, argument != arguments.end() ? *argument++ : 0);
  writeRegisterWord(registers, REG_ORIG_EAX, number);
  // -38 is -ENOSYS, which Linux has in EAX on entry; as a register word it is 0xFFFFFFDA.
  writeRegisterWord(registers, REG_EAX, static_cast<std::uint32_t>(-38));
}

// Being static, this reaches the conventions through the global, so a Bench must be alive even
// when the context is another thread's.
Outcome Bench::callOn(ThreadContext* context, std::uint32_t number, std::initializer_list<std::uint32_t> arguments) {
  loadCall(context, number, arguments);
  int flag = 0;
  // The handler and setSyscallResult share this flag: what the first sets decides how the second
  // writes EAX.
  const SyscallError error{&flag, nullptr};
  Outcome outcome;
  outcome.value = SyscallHandler::runCall(context, theSubjectConventions->getSyscallNumber(context), error);
  outcome.error = flag != 0;
  theSubjectConventions->setSyscallResult(context, outcome.value, error);
  outcome.eax = readRegisterWord(context->registers, REG_EAX);
  return outcome;
}

std::uint32_t Bench::dispatchOn(ThreadContext* context, std::uint32_t number,
                                std::initializer_list<std::uint32_t> arguments) {
  loadCall(context, number, arguments);
  SyscallHandler::dispatchSyscall(context);
  return readRegisterWord(context->registers, REG_EAX);
}

Outcome Bench::call(std::uint32_t number, std::initializer_list<std::uint32_t> arguments) {
  return callOn(context, number, arguments);
}

std::uint32_t Bench::dispatch(std::uint32_t number, std::initializer_list<std::uint32_t> arguments) {
  return dispatchOn(context, number, arguments);
}

std::uint32_t Bench::reg(RegisterID id) const { return readRegisterWord(context->registers, id); }

void Bench::setReg(RegisterID id, std::uint32_t value) { writeRegisterWord(context->registers, id, value); }

std::uint32_t Bench::load32(std::uint32_t address) {
  const std::uint8_t* bytes = host(address);
  // The last byte is widened before its shift, since 0x80 << 24 does not fit a signed int. Bytes
  // 78 56 34 12 give 0x12345678 on a host of either byte order.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void Bench::store32(std::uint32_t address, std::uint32_t value) {
  std::uint8_t* bytes = host(address);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> Bench::loadBytes(std::uint32_t address, std::uint32_t count) {
  // Only the start is translated, so the whole range must be contiguous in host memory; storeBytes
  // and fill rely on this too.
  return std::vector<std::uint8_t>(host(address), host(address) + count);
}

void Bench::storeBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  std::memcpy(host(address), bytes.data(), bytes.size());
}

void Bench::fill(std::uint32_t address, std::uint32_t count, std::uint8_t value) {
  std::memset(host(address), value, count);
}

}  // namespace syscallbench
