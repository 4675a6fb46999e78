/*
 * Carries out the atomic read-modify-writes of x86 instructions by two routes. Operands inside one
 * aligned host word or doubleword go through updateReserved, at the address
 * redirectSharedMemoryAddress gives, after lastAccess has been filled by hand. Other operands use
 * the plain SubjectMemory accessors between taking and releasing interpreterAtomicLock, which
 * excludes only other holders of that lock. The threadInterpreter functions offer the lock route
 * to callers that have just a thread context, and keep refused requests per thread so that they
 * can be tried again. The last two methods prepare the tag and state with which interpretation is
 * left.
 */
#include "interpreter/Sx86/X86InterpreterCommon.h"

#include <sys/mman.h>

#include <initializer_list>

#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/InterruptService.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/Tlinux/OrderedAccess.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"
#include "x86Decoder/X86PrefixCodes.h"

namespace {

// One upper bound is enough only while XOR has the highest number among the operations
// applyAtomicOperation handles.
bool isValidAtomicOperation(X86AtomicOperation operation) { return operation <= X86_ATOMIC_XOR; }

// The new field of a read-modify-write; the caller has checked the operation.
std::uint32_t applyAtomicOperation(X86AtomicOperation operation, std::uint32_t old, std::uint32_t operand) {
  // Arithmetic is modulo 2^32 whatever the operand's width, so callers with narrower fields must
  // mask: NEG of the byte 0x01 gives 0xFFFFFFFF here and 0xFF after masking. NOT and NEG ignore
  // the operand.
  switch (operation) {
    case X86_ATOMIC_NOT:
      return ~old;
    case X86_ATOMIC_NEG:
      return 0 - old;
    case X86_ATOMIC_ADD:
      return old + operand;
    case X86_ATOMIC_SUB:
      return old - operand;
    case X86_ATOMIC_AND:
      return old & operand;
    case X86_ATOMIC_OR:
      return old | operand;
    case X86_ATOMIC_XOR:
      return old ^ operand;
    default:
      return 0;
  }
}

// The one reservation loop of the lock-free atomic operations: a full barrier; then,
// until the conditional store holds, reserve the aligned word or doubleword at `host`,
// hand its little-endian value to `update` and store what it gives back; then a full
// barrier. Gives the value the last (successful) round reserved.
template <typename Word, typename Update>
Word updateReserved(std::uint64_t host, Update update) {
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8, "a word or a doubleword");
  Word old;
  hostFullBarrier();
  // A failed conditional store means the reservation was lost, so the value is read afresh and
  // `update` runs again. It may therefore run several times and must compute from its argument
  // alone; anything it writes outside has to be overwritten whole in each round.
  for (;;) {
    if constexpr (sizeof(Word) == 4) {
      old = __builtin_bswap32(loadWordReserved(host));
      if (storeWordConditional(host, __builtin_bswap32(update(old)))) break;
    } else {
      old = __builtin_bswap64(loadDoublewordReserved(host));
      if (storeDoublewordConditional(host, __builtin_bswap64(update(old)))) break;
    }
  }
  hostFullBarrier();
  return old;
}

// Updates the `bits`-wide field at byte `offset` of the little-endian value of the aligned
// word at `host`. Gives the old field.
std::uint32_t updateWordField(std::uint64_t host, std::uint32_t offset, std::uint32_t bits,
                              X86AtomicOperation operation, std::uint32_t operand, std::uint32_t* newField) {
  // Byte n of a little-endian value sits 8n bits up. The field must end within the word: 8 *
  // offset + bits may not exceed 32.
  std::uint32_t shift = 8 * offset;
  std::uint32_t mask = maskOf(bits);
  std::uint32_t result = 0;
  std::uint32_t value = updateReserved<std::uint32_t>(host, [&](std::uint32_t word) {
    // Masking the result keeps a carry out of the neighbouring bytes. Adding 1 to the halfword at
    // offset 2 of 0xFFFF1234 gives 0x10000, masked to 0, so the word becomes 0x00001234 and the
    // old field returned is 0xFFFF.
    result = applyAtomicOperation(operation, (word >> shift) & mask, operand) & mask;
    return (word & ~(mask << shift)) | (result << shift);
  });
  *newField = result;
  return (value >> shift) & mask;
}

}  // namespace

// With mask 0x4, the value 0x5 becomes 0x1 by complement or reset and stays 0x5 by set. A plain
// test falls to the default, so callers that store the result must sort it out first.
std::uint32_t applyBitTestOperation(X86BitTestOperation operation, std::uint32_t value, std::uint32_t mask) {
  switch (operation) {
    case X86_BIT_COMPLEMENT:
      return value ^ mask;
    case X86_BIT_RESET:
      return value & ~mask;
    case X86_BIT_SET:
      return value | mask;
    default:
      return 0;
  }
}

X86InterpreterCommon::X86InterpreterCommon(ThreadContext* context) : X87Unit(context) {}


// The reservation loop bypasses the SubjectMemory accessors, which would otherwise fill the
// record, so this has to run before the loop touches memory.
void X86InterpreterCommon::recordAtomicAccess(SubjectAddress address, std::uint32_t bits) {
  // The record names the operand, so a fault in the redirect window names the right access.
  lastAccess.size = bits;
  lastAccess.address = address;
}

namespace {

// Takes the address of the aligned unit to reserve, not of the operand inside it. Whether it was
// redirected makes no difference to the loop, so the flag is dropped.
std::uint64_t hostWordOf(SubjectAddress reserved) {
  bool redirected = false;
  return redirectSharedMemoryAddress(nullptr, nullptr, reserved, &redirected);
}

}  // namespace

// Chooses the route by whether the operand stays inside one aligned word. Bytes always do. For
// another width, *old is left unwritten and the result is 0 if the error report returns.
SubjectAddress X86InterpreterCommon::performAtomicOperation(X86AtomicOperation operation, X86SizeType width,
                                                            SubjectAddress address, SubjectAddress* old,
                                                            SubjectAddress operand) {
  switch (width) {
    case 8:
      return perform8BitAtomicOperation(operation, address, old, operand);
    case 16:
      // A halfword at offset 0, 1 or 2 fits in its word, so an odd address alone does not need the
      // lock; at offset 3 its second byte lies in the next word.
      if ((address & 3) == 3) return performLockedOperation(width, operation, address, old, operand);
      return perform16BitAtomicOperation(operation, address, old, operand);
    case 32:
      if ((address & 3) != 0) return performLockedOperation(width, operation, address, old, operand);
      return perform32BitAtomicOperation(operation, address, old, operand);
    default:
      reportInternalError("Unimplemented case for X86SizeType: %d at origPC(0x%x)", static_cast<int>(width),
                          instructionStart);
      return 0;
  }
}

// The address must be a multiple of 4, which performAtomicOperation ensures and this method does
// not check. The whole word is the field, hence offset 0.
SubjectAddress X86InterpreterCommon::perform32BitAtomicOperation(X86AtomicOperation operation, SubjectAddress address,
                                                                 SubjectAddress* old, SubjectAddress operand) {
  if (!isValidAtomicOperation(operation)) {
    reportInternalError("Unimplemented operation(%d) at origPC(0x%x)", static_cast<int>(operation), instructionStart);
    return 0;
  }
  recordAtomicAccess(address, 32);
  std::uint32_t result;
  *old = updateWordField(hostWordOf(address), 0, 32, operation, operand, &result);
  return result;
}

SubjectAddress X86InterpreterCommon::perform16BitAtomicOperation(X86AtomicOperation operation, SubjectAddress address,
                                                                 SubjectAddress* old, SubjectAddress operand) {
  return performSubWordAtomicOperation(operation, address, old, operand, 16);
}

SubjectAddress X86InterpreterCommon::perform8BitAtomicOperation(X86AtomicOperation operation, SubjectAddress address,
                                                                SubjectAddress* old, SubjectAddress operand) {
  return performSubWordAtomicOperation(operation, address, old, operand, 8);
}

// For a byte at 0x1003 the word at 0x1000 is reserved and the field starts at bit 24. A halfword
// must not start at offset 3, since its upper byte would fall outside the word.
SubjectAddress X86InterpreterCommon::performSubWordAtomicOperation(X86AtomicOperation operation, SubjectAddress address,
                                                                   SubjectAddress* old, SubjectAddress operand,
                                                                   std::uint32_t bits) {
  if (!isValidAtomicOperation(operation)) {
    reportInternalError("Unimplemented operation(%d) at origPC(0x%x)", static_cast<int>(operation), instructionStart);
    return 0;
  }
  recordAtomicAccess(address, bits);
  std::uint32_t result;
  *old = updateWordField(hostWordOf(address & ~3u), address & 3, bits, operation, operand, &result);
  return result;
}

// Gives the full 32-bit result; performLockedOperation cuts it to the operand's width.
SubjectAddress X86InterpreterCommon::performArithOperation(SubjectAddress old, SubjectAddress operand,
                                                           X86AtomicOperation operation) {
  if (!isValidAtomicOperation(operation)) {
    reportInternalError("Unimplemented operation(%d)", static_cast<int>(operation));
    return 0;
  }
  return applyAtomicOperation(operation, old, operand);
}

SubjectAddress X86InterpreterCommon::performLockedOperation(X86SizeType width, X86AtomicOperation operation,
                                                            SubjectAddress address, SubjectAddress* old,
                                                            SubjectAddress operand) {
  // Entering comes before the read, because a value read earlier could be changed by another
  // holder before the write. It may also not return, so nothing of the instruction may have been
  // done yet.
  enterLockedSection();
  std::uint32_t oldValue;
  // Widths other than 8 and 16 are handled as 32 bits.
  if (width == 8) {
    oldValue = readSubjectMemory8(&lastAccess, address);
  } else if (width == 16) {
    oldValue = readSubjectMemory16(&lastAccess, address);
  } else {
    oldValue = readSubjectMemory32(&lastAccess, address);
  }
  std::uint32_t result = performArithOperation(oldValue, operand, operation);
  if (width == 8) {
    // The masked value is both stored and returned: 0xFF + 1 gives 0x100, so memory and the caller
    // both get 0x00.
    result &= 0xFF;
    writeSubjectMemory8(&lastAccess, address, result);
  } else if (width == 16) {
    result &= 0xFFFF;
    writeSubjectMemory16(&lastAccess, address, result);
  } else {
    writeSubjectMemory32(&lastAccess, address, result);
  }
  *old = oldValue;
  leaveLockedSection();
  return result;
}

void X86InterpreterCommon::enterLockedSection() {
  threadInterpreter::atomicSectionOf(threadContext, runningTag, instructionStart, true);
}

void X86InterpreterCommon::leaveLockedSection() {
  threadInterpreter::atomicSectionOf(threadContext, runningTag, instructionStart, false);
}

namespace threadInterpreter {

// Entering needs the tag and linear address to build the state an interrupt is reported with;
// leaving ignores both and only releases the lock.
void atomicSectionOf(ThreadContext* context, std::uint64_t tag, std::uint32_t linear, bool enter) {
  if (!enter) {
    releaseStaticLock(&interpreterAtomicLock, context);
    return;
  }
  // Set ahead of the acquire, so it already reads 1 while the thread waits for the lock. Nothing
  // here clears it.
  context->inTranslator = 1;
  acquireStaticLock(&interpreterAtomicLock, context);
  interruptServiceReleasingAtomicLock(SubjectExecutionState(X86CompatibilityTag(tag), linear), context,
                                      INTERPRETER_INTERRUPT_REASON);
  // A delivery that returned gave the lock up: the accesses run with it held again.
  if (!isStaticLockHeldBy(&interpreterAtomicLock, context)) acquireStaticLock(&interpreterAtomicLock, context);
}

namespace {

// The first byte of the operand of `bytes` at `address` that the subject may not read (or,
// with all readable, write), as a locked operation's read and then its write meet them: the
// operand's first byte, or the first byte of the page it runs on to. A page its protection
// lets the subject read may still not be there (a file's page past the file's end): a read
// of the byte that faults says so. 0 when none, and when no page map keeps the subject's
// pages.
std::uint64_t refusedOperandAccess(std::uint32_t address, std::uint32_t bytes) {
  if (subjectPageMap == nullptr) return 0;
  // With 4 KiB pages, four bytes at 0x1FFE end at 0x2001, so 0x1FFE and 0x2000 are tested. An
  // operand within one page gives its own address twice, which merely repeats the test.
  const std::uint32_t last = address + bytes - 1;
  const std::uint32_t firstOfNext = last & ~((1u << SUBJECT_PAGE_SHIFT) - 1);
  const std::uint32_t starts[] = {address, firstOfNext > address ? firstOfNext : address};
  // Reading is tested on both pages before writing on either, so an unreadable second page is
  // reported ahead of an unwritable first one.
  for (const std::uint32_t kind : {PROT_READ, PROT_WRITE}) {
    for (const std::uint32_t at : starts) {
      const bool mapped = getAddressSpaceIDOfPage(at) != NO_ADDRESS_SPACE;
      const auto protection = static_cast<std::uint32_t>(MultiRangePosixMemoryMapper::getPageProt(at));
      // The order matters: the byte is fetched only once its page is known to be mapped and
      // readable. The write round need not fetch again, as the same bytes passed in the read
      // round.
      const bool refused = !mapped || (protection & kind) != kind ||
                           (kind == PROT_READ && fetchSubjectCodeByte(reinterpret_cast<const volatile void*>(
                                                     static_cast<std::uintptr_t>(at))) == FAILED_CODE_FETCH);
      // The refusal bit must lie above the low 32 bits, which hold the address here and the old
      // value in a successful answer. It also keeps a refusal at address 0 from looking like
      // "none".
      if (refused) return LOCKED_OPERAND_REFUSED | (kind == PROT_WRITE ? LOCKED_OPERAND_STORE : 0) | at;
    }
  }
  return 0;
}

// The thread's refused locked operations, the latest last: a handler of the fault one of
// them meets may itself be refused one and go on with it before it returns. The oldest goes
// when a further one finds no room (its handler never returned).
struct LockedRequest {
  // `request` holds the operation in its low byte and the base-2 logarithm of the operand's bytes
  // above it. `source` is the operand, new value or bit number; only the compare-exchange uses
  // `compare`.
  std::uint32_t request, address, source, compare;
};
constexpr std::uint32_t PARKED_REQUESTS = 8;
thread_local LockedRequest parkedRequests[PARKED_REQUESTS];
// Entries 0 to parkedCount - 1 are in use. Both variables belong to one thread, so no lock guards
// them.
thread_local std::uint32_t parkedCount = 0;

std::uint64_t performLockedRequest(ThreadContext* context, const LockedRequest& request);

}  // namespace

// Tries the request at once and parks it only when refused. A refusal comes before any write, so
// the whole request can be repeated later from the parked copy.
std::uint64_t lockedOperationOf(ThreadContext* context, std::uint32_t request, std::uint32_t address,
                                std::uint32_t source, std::uint32_t compare) {
  const LockedRequest made{request, address, source, compare};
  const std::uint64_t answer = performLockedRequest(context, made);
  if ((answer & LOCKED_OPERAND_REFUSED) == 0) return answer;
  if (parkedCount == PARKED_REQUESTS) {
    // With eight parked, entries 1-7 move to 0-6, the count drops to 7 and the new request takes
    // slot 7.
    for (std::uint32_t i = 1; i < PARKED_REQUESTS; ++i) parkedRequests[i - 1] = parkedRequests[i];
    --parkedCount;
  }
  parkedRequests[parkedCount++] = made;
  return answer;
}

// Repeats this thread's latest refused request from the start, including the page tests. One
// refused again, say for its second page after the first was put right, stays parked for the next
// call. At least one request must be parked.
std::uint64_t resumedLockedOperationOf(ThreadContext* context) {
  if (parkedCount == 0) reportInternalError("A locked operation goes on that was never refused.");
  const std::uint64_t answer = performLockedRequest(context, parkedRequests[parkedCount - 1]);
  if ((answer & LOCKED_OPERAND_REFUSED) == 0) --parkedCount;
  return answer;
}

namespace {

std::uint64_t performLockedRequest(ThreadContext* context, const LockedRequest& made) {
  const std::uint32_t request = made.request, address = made.address, source = made.source, compare = made.compare;
  // A request of 0x2xx gives 8 << 2 = 32 bits and size code 3 - 2 = 1; 0x1xx gives 16 bits and
  // size code 2.
  const std::uint32_t operation = request & 0xFF, bits = 8u << (request >> 8);
  // Tested before the lock is taken, so a refused request returns with the lock free and memory
  // unchanged.
  const std::uint64_t refused = refusedOperandAccess(address, bits / 8);
  if (refused != 0) return refused;
  // The accessors' size codes: 3 byte, 2 halfword, 1 word.
  const std::uint32_t mask = maskOf(bits), sizeCode = 3 - (request >> 8);
  LastAccessRecord access{bits, address};
  acquireStaticLock(&interpreterAtomicLock, context);
  const std::uint32_t old = static_cast<std::uint32_t>(readSubjectMemoryBySize(&access, address, sizeCode));
  std::uint32_t value;
  bool write = true;
  switch (operation) {
    case ATOMIC_XCHG:
      value = source;
      break;
    case ATOMIC_COMPARE_EXCHANGE:
      // `compare` may carry bits above the operand: for a byte, 0xFFFFFF80 has to match an old
      // value of 0x80. On a mismatch nothing is stored, though the operand must still have passed
      // the write test.
      write = old == (compare & mask);
      value = source;
      break;
    case ATOMIC_BIT_SET:
    case ATOMIC_BIT_RESET:
    case ATOMIC_BIT_COMPLEMENT: {
      // The two enumerations order these operations differently, hence the table. Its index needs
      // the three ATOMIC_BIT codes to be consecutive, in the order set, reset, complement.
      static constexpr X86BitTestOperation BIT_OPERATIONS[] = {X86_BIT_SET, X86_BIT_RESET, X86_BIT_COMPLEMENT};
      // The bit number wraps at the operand's width: for 16 bits, 35 & 15 = 3, giving the mask
      // 0x8. The address is not moved by larger numbers.
      value = applyBitTestOperation(BIT_OPERATIONS[operation - ATOMIC_BIT_SET], old, 1u << (source & (bits - 1)));
      break;
    }
    default:
      value = applyAtomicOperation(static_cast<AtomicOperation>(operation), old, source);
  }
  if (write) writeSubjectMemoryBySize(&access, address, sizeCode, value & mask);
  releaseStaticLock(&interpreterAtomicLock, context);
  // The old value is the whole answer, so a compare-exchange caller learns the outcome by
  // comparing it with what it expected.
  return old;
}

}  // namespace

}  // namespace threadInterpreter

// Unlike performAtomicOperation, this does not turn to the lock for awkward addresses: a 32-bit
// operand must be aligned and a 16-bit one must not start at offset 3 of its word. The result is
// the old operand, not the tested bit.
SubjectAddress X86InterpreterCommon::performAtomicBitTest(X86SizeType width, X86BitTestOperation operation,
                                                          SubjectAddress address, SubjectAddress mask) {
  if (width == 16) return perform16BitAtomicBitTestOperation(operation, address, mask);
  if (width == 32) return perform32BitAtomicBitTestOperation(operation, address, mask);
  reportInternalError("Unimplemented case for X86SizeType: %d at origPC(0x%x)", static_cast<int>(width),
                      instructionStart);
  return 0;
}

namespace {

// Applies a bit operation to the little-endian value of an aligned word; gives the old
// value.
std::uint32_t updateWordBits(std::uint64_t host, X86BitTestOperation operation, std::uint32_t mask) {
  return updateReserved<std::uint32_t>(
      host, [&](std::uint32_t value) { return applyBitTestOperation(operation, value, mask); });
}

// Whether a locked bit-test operation writes: a plain test does not; an operation beyond
// the set is an internal error.
bool writesBits(X86BitTestOperation operation, SubjectAddress instructionStart) {
  // The callers then return 0 without recording or reading anything, so that 0 is not an old value
  // of the operand.
  if (operation == X86_BIT_TEST) return false;
  if (operation > X86_BIT_SET) {
    reportInternalError("Unimplemented case for X86BitTestOperation: %d at origPC(0x%x)", static_cast<int>(operation),
                        instructionStart);
    return false;
  }
  return true;
}

}  // namespace

SubjectAddress X86InterpreterCommon::perform32BitAtomicBitTestOperation(X86BitTestOperation operation,
                                                                        SubjectAddress address, SubjectAddress mask) {
  if (!writesBits(operation, instructionStart)) return 0;
  recordAtomicAccess(address, 32);
  return updateWordBits(hostWordOf(address), operation, mask);
}

SubjectAddress X86InterpreterCommon::perform16BitAtomicBitTestOperation(X86BitTestOperation operation,
                                                                        SubjectAddress address, SubjectAddress mask) {
  if (!writesBits(operation, instructionStart)) return 0;
  recordAtomicAccess(address, 16);
  std::uint32_t shift = 8 * (address & 3);
  // The mask moves with the operand: at offset 2, 0x0008 becomes 0x00080000. It must have no bits
  // above 15, which at offset 0 would change the neighbouring halfword.
  std::uint32_t old = updateWordBits(hostWordOf(address & ~3u), operation, mask << shift);
  return (old >> shift) & 0xFFFF;
}

std::uint32_t X86InterpreterCommon::atomicExchange(SubjectAddress address, std::uint32_t value, X86SizeType width) {
  // Widths other than 8 and 16 count as 32. A 32-bit address is used as it is and so must be
  // aligned; a halfword must stay within its word.
  std::uint32_t bits = width == 8 ? 8 : width == 16 ? 16 : 32;
  recordAtomicAccess(address, bits);
  std::uint32_t offset = bits == 32 ? 0 : (address & 3);
  std::uint64_t host = hostWordOf(bits == 32 ? address : (address & ~3u));
  std::uint32_t shift = 8 * offset;
  std::uint32_t mask = maskOf(bits);
  // Exchanging 0xAB with the byte at offset 1 of 0x11223344 stores 0x1122AB44 and returns 0x33.
  std::uint32_t word = updateReserved<std::uint32_t>(
      host, [&](std::uint32_t old) { return (old & ~(mask << shift)) | ((value & mask) << shift); });
  return (word >> shift) & mask;
}

// An aligned 32-bit operand reserves just its word; all others reserve the aligned doubleword,
// which also covers operands that cross a word boundary inside it. An operand running past the
// doubleword, such as 32 bits at offset 5, must not come here.
std::uint32_t X86InterpreterCommon::atomicCompareExchange(X86SizeType width, std::uint32_t expected,
                                                          std::uint32_t value, SubjectAddress address) {
  std::uint32_t bits = width == 8 ? 8 : width == 16 ? 16 : 32;
  recordAtomicAccess(address, bits);
  bool equal;
  std::uint32_t oldField;
  if (bits == 32 && (address & 3) == 0) {
    // A mismatch stores the same word back. The loop still ends on a successful conditional store,
    // which confirms that the value compared was current.
    oldField = updateReserved<std::uint32_t>(hostWordOf(address),
                                             [&](std::uint32_t word) { return word == expected ? value : word; });
    equal = oldField == expected;
  } else {
    // The operand's lane of its aligned doubleword.
    std::uint64_t host = hostWordOf(address & ~7u);
    std::uint32_t shift = 8 * (address & 7);
    // Widened before shifting, because the field can start above bit 31: at offset 6 the shift is
    // 48.
    std::uint64_t mask = static_cast<std::uint64_t>(maskOf(bits));
    std::uint64_t doubleword = updateReserved<std::uint64_t>(host, [&](std::uint64_t old) {
      bool same = static_cast<std::uint32_t>((old >> shift) & mask) == (expected & mask);
      return same ? (old & ~(mask << shift)) | ((static_cast<std::uint64_t>(value) & mask) << shift) : old;
    });
    oldField = static_cast<std::uint32_t>((doubleword >> shift) & mask);
    // The comparison is repeated on the value of the successful round instead of being carried out
    // of the lambda. Only the operand's own bits of `expected` count.
    equal = oldField == (expected & mask);
  }
  // Written after the loop, so a fault in the memory access leaves ZF as it was.
  writeRegisterWord(REG_ZF, equal ? 1 : 0);
  return oldField;
}

// The address must be a multiple of 8. ZF is left to the caller, which gets the outcome as the
// return value; *old is set on a match and on a mismatch, and a mismatch stores the old value
// back.
bool X86InterpreterCommon::atomicCompareExchange64(SubjectAddress address, std::uint64_t expected, std::uint64_t value,
                                                   std::uint64_t* old) {
  recordAtomicAccess(address, 64);
  std::uint64_t oldValue = updateReserved<std::uint64_t>(
      hostWordOf(address), [&](std::uint64_t current) { return current == expected ? value : current; });
  *old = oldValue;
  return expected == oldValue;
}

namespace {

// Must stay equal to the mode number the SubjectMemory accessors test before their barriers.
constexpr std::int32_t MEMORY_ORDERED_MODE = 4;

}  // namespace

void X86InterpreterCommon::prepareTagForExit() {
  // Cleared before the early return, so an EBP_STACK bit from an earlier state cannot survive in a
  // mode where it is not worked out again.
  runningTag &= ~(X86CompatibilityTag::LAZY_FLAG_HEADER_MASK | X86CompatibilityTag::TRACKED_CONSTANTS_MASK |
                  X86CompatibilityTag::EBP_STACK);
  if (memoryConsistencyMode != MEMORY_ORDERED_MODE || SYNC_ON_STACK_ACCESSES) return;
  // The difference is taken as signed so that EBP below ESP shows as negative: 0x0FF0 - 0x1000 is
  // -16 and fails the test, while 0x1010 - 0x1000 is 16 and passes if the frame size is larger.
  // EBP equal to ESP counts as inside the frame.
  std::int32_t distance = static_cast<std::int32_t>(readRegisterFileWord(threadContext, REG_EBP) -
                                                    readRegisterFileWord(threadContext, REG_ESP));
  if (distance >= 0 && static_cast<std::uint32_t>(distance) < NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE) {
    runningTag |= X86CompatibilityTag::EBP_STACK;
  }
}

SubjectExecutionState X86InterpreterCommon::stateAtFault() {
  // An instruction that faults between enterLockedSection and leaveLockedSection never reaches the
  // latter, so the lock has to be given back here or other threads would wait for it.
  releaseAtomicLock();
  return SubjectExecutionState(X86CompatibilityTag(runningTag), instructionStart);
}
