// io_setup, io_destroy, io_getevents, io_submit and io_cancel on the host's contexts.
// aioContextLock guards the maps only: it is never held across a host call, while subject
// memory is written, or with memoryMapLock. A call pins the record it found, and a destroyed
// record is freed when its last pin goes.
#include "fuse/syscalls-Slinux/AioCalls.h"

#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

// Carries the i386 asynchronous I/O calls to the host and back. io_setup creates a host context, a
// record for it and a ring mirror in subject memory, whose address becomes the key in the map. The
// other handlers look that key up and reach the host through the AioLinks pointers, converting
// control blocks and events on the way. io_submit and io_getevents push the subject's ring head to
// the host first, so that consumed events count as gone. io_destroy marks the record closing, ends
// the host context, then drops key and mirror.
Lite_Map<unsigned int, AioContext*> aioContextMap(73);
quenlarkStaticLock_t aioContextLock = 0;
std::atomic<std::uint32_t> AioContext::alive{0};

AioContext::AioContext() { alive++; }

// Both maps hold the same host blocks, one by subject address and one by pointer, so freeing
// through subjectIocbs alone frees each block once. A block that io_cancel deleted is already out
// of both.
AioContext::~AioContext() {
  for (auto* entry = subjectIocbs.first(); entry != nullptr; entry = subjectIocbs.next()) delete entry->item;
  alive--;
}

namespace {

using Mapper = SoftwareMultiRangePosixMemoryMapper;
using hostaio::Event;
using hostaio::RingHeader;

constexpr std::uint32_t SUBJECT_PAGE = 4096;
// The mirror's layout rests on these sizes: event k lies at handle + 32 + 32 * k, so event 3
// starts 128 bytes in.
constexpr std::uint32_t BLOCK_BYTES = 64, EVENT_BYTES = 32, HEADER_BYTES = 32;
constexpr std::uint64_t SUBJECT_SPACE_END = 0xC0000000u;
constexpr MemoryMapError NO_ROOM = 5;

// The kernel's calls, and the stand-in's once the kernel has none.
std::atomic<bool> standInServes{false};

// Folds the result and the failure flag into one value: 22 with the flag set becomes -22, while 3
// with it clear stays 3. The handlers tell an errno from a count by this sign.
long kernelResult(long result, int failed) { return failed != 0 ? -result : result; }

long hostCall(long number, long a1, long a2 = 0, long a3 = 0) {
  int failed = 0;
  const long result = SyscallLinks::directHostCall(number, a1, a2, a3, 0, 0, 0, &failed);
  return kernelResult(result, failed);
}

long hostAddress(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

// The kernel is asked first. ENOSYS switches standInServes on, and nothing switches it off again.
// The other default calls test the flag, so a handle goes back to the side that made it.
long defaultSetup(std::uint32_t nrEvents, std::uint64_t* context) {
  if (!standInServes) {
    const long result = hostCall(SYS_io_setup, nrEvents, hostAddress(context));
    if (result != -ENOSYS) return result;
    standInServes = true;
  }
  return hostaio::standin::setup(nrEvents, context);
}

long defaultDestroy(std::uint64_t context) {
  if (standInServes) return hostaio::standin::destroy(context);
  return hostCall(SYS_io_destroy, static_cast<long>(context));
}

long defaultSubmit(std::uint64_t context, long nr, TargetIocb** blocks) {
  if (standInServes) return hostaio::standin::submit(context, nr, blocks);
  return hostCall(SYS_io_submit, static_cast<long>(context), nr, hostAddress(blocks));
}

// Waiting for events may block, so this goes through invokeNativeSyscall5 with the thread rather
// than through hostCall, which takes no thread and so has none to interrupt for a subject signal.
long defaultGetEvents(ThreadContext* thread, std::uint64_t context, long minNr, long nr, Event* events,
                      const struct timespec* timeout) {
  if (standInServes) return hostaio::standin::getEvents(thread, context, minNr, nr, events, timeout);
  long result = 0;
  int failed = 0;
  invokeNativeSyscall5(&result, &failed, nullptr, thread, SYS_io_getevents, static_cast<long>(context), minNr, nr,
                       hostAddress(events), hostAddress(timeout));
  return kernelResult(result, failed);
}

long defaultCancel(std::uint64_t context, TargetIocb* block, Event* result) {
  if (standInServes) return hostaio::standin::cancel(context, block, result);
  return hostCall(SYS_io_cancel, static_cast<long>(context), hostAddress(block), hostAddress(result));
}

// A record found in the map, pinned for the call.
class PinnedContext {
 public:
  // Lookup and pin share one hold of the lock; with a gap between them, an io_destroy on another
  // thread could free the record just found. An unknown handle leaves record_ null, so callers
  // must test get() before using ->.
  explicit PinnedContext(std::uint32_t handle) {
    acquireStaticLockNoContext(&aioContextLock);
    AioContext** found = aioContextMap.lookup(handle);
    record_ = found != nullptr ? *found : nullptr;
    if (record_ != nullptr) record_->pins++;
    releaseStaticLockNoContext(&aioContextLock);
  }
  // io_destroy keeps its own pin until the record is out of the map, so the count cannot reach
  // zero with closing set while the handle can still be found. That is why the delete can follow
  // after the lock is released.
  ~PinnedContext() {
    if (record_ == nullptr) return;
    acquireStaticLockNoContext(&aioContextLock);
    const bool last = --record_->pins == 0 && record_->closing;
    releaseStaticLockNoContext(&aioContextLock);
    if (last) delete record_;
  }
  PinnedContext(const PinnedContext&) = delete;
  PinnedContext& operator=(const PinnedContext&) = delete;

  AioContext* operator->() const { return record_; }
  AioContext* get() const { return record_; }

 private:
  AioContext* record_;
};

// The caller must hold aioContextLock, because targetIocbOf may be adding to targetIocbs on
// another thread.
std::uint32_t subjectBlockOf(AioContext* record, TargetIocb* block) {
  unsigned int* found = record->targetIocbs.lookup(block);
  return found != nullptr ? *found : 0;
}

// A host event in the subject's form, its obj the subject block of the host block (0 for
// a block the context does not know). The caller holds aioContextLock.
void convertEvent(AioContext* record, const Event& event, std::uint8_t* bytes) {
  // A copy is changed because refreshMirror passes entries of the live host ring, whose obj must
  // stay the host's pointer.
  Event subject = event;
  subject.obj = subjectBlockOf(record, reinterpret_cast<TargetIocb*>(event.obj));
  hostRecordToI386(i386record::IO_EVENT, &subject, bytes);
}

// Copies the host ring into the mirror: the header, then the events from head up to tail,
// across the end of the ring when it has wrapped. No entry at or beyond the mirror's own
// nr is written.
void refreshMirror(ThreadContext* context, AioContext* record) {
  // A mirror of 4096 bytes has room for (4096 - 32) / 32 = 127 events. The host's own nr may
  // differ from this.
  const std::uint32_t mirrorNr = (record->subjectContextSize - HEADER_BYTES) / EVENT_BYTES;
  std::uint8_t header[HEADER_BYTES];
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries;
  acquireStaticLockNoContext(&aioContextLock);
  // closing is tested under the lock that io_destroy sets it under. While this thread holds the
  // lock with closing clear, io_destroy cannot go on to end the host context, so the ring stays
  // readable.
  if (record->closing) {
    releaseStaticLockNoContext(&aioContextLock);
    return;
  }
  const auto* ring = reinterpret_cast<const RingHeader*>(record->targetContext);
  const auto* hostEvents = reinterpret_cast<const Event*>(ring + 1);
  RingHeader mirror = *ring;
  mirror.id = record->subjectContext;
  mirror.nr = mirrorNr;
  hostRecordToI386(i386record::AIO_RING, &mirror, header);
  const std::uint32_t hostNr = ring->nr;
  // Equal head and tail mean an empty ring, and the test for 0 keeps the modulo from dividing by
  // zero. With nr 8, head 6 and tail 1 the loop visits 6, 7 and 0.
  if (hostNr != 0 && ring->head != ring->tail) {
    for (std::uint32_t at = ring->head % hostNr; at != ring->tail % hostNr; at = (at + 1) % hostNr) {
      if (at >= mirrorNr) continue;
      // Entries are converted into local buffers because the lookup of obj needs the lock, while
      // the copy to the subject has to wait until it is released.
      entries.push_back({at, std::vector<std::uint8_t>(EVENT_BYTES)});
      convertEvent(record, hostEvents[at], entries.back().second.data());
    }
  }
  record->mirrorHead = ring->head;
  releaseStaticLockNoContext(&aioContextLock);
  // The subject may have unmapped or protected the mirror. The refresh is then dropped, and the
  // system call that asked for it still succeeds.
  if (!isSubjectExtentAccessible(context, record->subjectContext, record->subjectContextSize, false, true)) return;
  copyToSubject(record->subjectContext, header, HEADER_BYTES);
  for (const auto& entry : entries)
    copyToSubject(record->subjectContext + HEADER_BYTES + EVENT_BYTES * entry.first, entry.second.data(), EVENT_BYTES);
}

// A head the subject advanced in the mirror (a library consuming events from it) goes back
// to the host ring, whose head the host reads from there.
void writeBackHead(ThreadContext* context, AioContext* record) {
  // Offset 8 is the head field of the ring header, after the 32-bit id and nr.
  if (!isSubjectExtentAccessible(context, record->subjectContext + 8, 4, true, false)) return;
  const std::uint32_t head = getSubjectWord(record->subjectContext + 8);
  acquireStaticLockNoContext(&aioContextLock);
  auto* ring = reinterpret_cast<RingHeader*>(record->targetContext);
  // The host ring is written only if it still exists, the subject really moved the head, and the
  // new value is a valid index: with nr 127, a head of 126 is taken and 127 is ignored.
  if (!record->closing && head != record->mirrorHead && head < ring->nr) {
    ring->head = head;
    record->mirrorHead = head;
  }
  releaseStaticLockNoContext(&aioContextLock);
}

// The subject block at address into the host block. False when its buffer or length is
// beyond what the host may be given.
bool convertBlock(std::uint32_t address, TargetIocb* block) {
  // A length of 0x7FFFFFFF passes and 0x80000000 fails; the buffer address has to fit in 32 bits.
  getI386Records(i386record::IOCB, address, block);
  return block->nbytes < (std::uint64_t{1} << 31) && block->buf < (std::uint64_t{1} << 32);
}

// The host block of a subject block, made and entered in both maps at its first use.
TargetIocb* targetIocbOf(AioContext* record, std::uint32_t address, bool make) {
  // Find and insert share one hold of the lock, so two threads submitting the same subject block
  // get one host block. Later submits reuse it, which keeps the pointer the host reports in obj
  // resolvable. Without make, an unknown address gives null.
  acquireStaticLockNoContext(&aioContextLock);
  TargetIocb** found = record->subjectIocbs.lookup(address);
  TargetIocb* block = found != nullptr ? *found : nullptr;
  if (block == nullptr && make) {
    block = new TargetIocb{};
    record->subjectIocbs.add(address, block);
    record->targetIocbs.add(block, address);
  }
  releaseStaticLockNoContext(&aioContextLock);
  return block;
}

bool futureMappingsLocked() { return theFuse != nullptr && theFuse->futureMappingsLocked != 0; }

// The mirror: new anonymous read-write subject memory at the top of the highest gap below
// the stack that holds it. Its address, or 0 when there is no room.
std::uint32_t mapMirror(ThreadContext* context, std::uint64_t size) {
  const MemoryMapType type = futureMappingsLocked() ? MEMORY_MAP_LOCKED : MEMORY_MAP_ORDINARY;
  acquireMemoryManagerLock(context);
  address_t address = RangeMemoryManager::selectAddressInRange(0, size, 0, HIGHEST_ADDRESS_64BIT, true, true, false,
                                                               false, type, Mapper::hostPageSize());
  // Starting from NO_ROOM lets a failed search and a commit that reports 5 share the return of 0.
  // Address 0 counts as a failed search because io_setup reads 0 as "no mirror".
  MemoryMapError error = NO_ROOM;
  if (address != NO_SUBJECT_ADDRESS && address != 0) {
    error = 0;
    Mapper::commitMapping(context, address, size, {true, true, false, false, false}, error, type);
    if (error == 0) {
      RangeMemoryManager::recordMappingInRange(address, static_cast<address_t>(size), true, true, false, type, false,
                                               nullptr, 0, 0, -1, 0);
    }
  }
  releaseStaticLock(&memoryMapLock, context);
  if (error == NO_ROOM) return 0;
  if (error != 0) reportInternalError("Unknown error creating new subject AioContext, error %d.", static_cast<int>(error));
  return address;
}

// The host's array for count events, or the address the host refuses when the subject's
// array is not writable.
Event* eventsArgument(ThreadContext* context, std::uint32_t events, std::uint32_t count, std::vector<Event>* host) {
  // The refusal is left to the host, which is given an address it cannot write to. A count of 0
  // needs no check, as nothing will be stored. The returned pointer belongs to the caller's vector
  // and is valid only until that is resized or destroyed.
  if (count != 0 && !isSubjectExtentAccessible(context, events, count * EVENT_BYTES, false, true))
    return reinterpret_cast<Event*>(getInaccessibleTargetAddress(context, events));
  host->resize(count);
  return host->data();
}

}  // namespace

namespace AioLinks {
// The handlers call through these pointers. A replacement must keep the sign convention, and the
// five belong together, since a handle made by one setup means nothing to another side's calls.
long (*setup)(std::uint32_t, std::uint64_t*) = defaultSetup;
long (*destroy)(std::uint64_t) = defaultDestroy;
long (*submit)(std::uint64_t, long, TargetIocb**) = defaultSubmit;
long (*getEvents)(ThreadContext*, std::uint64_t, long, long, Event*, const struct timespec*) = defaultGetEvents;
long (*cancel)(std::uint64_t, TargetIocb*, Event*) = defaultCancel;
}  // namespace AioLinks

void AioContext::deallocateSubjectContext(ThreadContext* context) {
  const std::uint32_t page = subjectContext & ~(SUBJECT_PAGE - 1);
  const std::uint32_t length = (subjectContextSize + SUBJECT_PAGE - 1) & ~(SUBJECT_PAGE - 1);
  acquireMemoryManagerLock(context);
  // The subject may have unmapped the mirror before io_destroy; with no area at its start, nothing
  // is released.
  if (RangeMemoryManager::findAreaContaining(page) != nullptr) {
    MemoryMapError error = 0;
    Mapper::releaseSubjectRange(context, page, length, error);
    // The list entry goes only after the mapper has given the range up, so a failed release leaves
    // the area recorded. The failure is logged and not passed to the caller.
    if (error == 0) {
      RangeMemoryManager::unmapMemory(page, length);
    } else {
      reportLogRecord("Failed to unmap subject context in deallocateSubjectContext, error %d.", static_cast<int>(error));
    }
  }
  releaseStaticLock(&memoryMapLock, context);
}

SyscallReturn SyscallHandler::io_setup(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t nrEvents = call.argument(1);
  const std::uint32_t ctxp = call.argument(2);
  if (!isSubjectExtentAccessible(context, ctxp, 4, true, true)) return error.fail(EFAULT);
  // In 64 bits: a size beyond the subject's space is refused before the host is asked.
  const std::uint64_t page = Mapper::hostPageSize();
  // Traced with 4096-byte pages: 100 events need 3200 + 96 = 3296 bytes, rounded to 4096, and 128
  // events need 4192, rounded to 8192.
  const std::uint64_t size = (std::uint64_t{nrEvents} * EVENT_BYTES + 96 + page - 1) & ~(page - 1);
  if (size > SUBJECT_SPACE_END) return error.fail(ENOMEM);
  // The subject's present word is passed on as the starting handle because the kernel's io_setup
  // refuses one that is not zero.
  std::uint64_t handle = getSubjectWord(ctxp);
  const long result = AioLinks::setup(nrEvents, &handle);
  if (result < 0) return error.fail(static_cast<int>(-result));
  auto* record = new AioContext;
  record->targetContext = handle;
  record->subjectContextSize = static_cast<std::uint32_t>(size);
  record->subjectContext = mapMirror(context, size);
  // The record is not in the map yet, so no other thread can have pinned it and it can be deleted
  // directly. The host context has to be ended too, or it would outlive the failed call with no
  // handle to reach it.
  if (record->subjectContext == 0) {
    delete record;
    AioLinks::destroy(handle);
    return error.fail(ENOMEM);
  }
  acquireStaticLockNoContext(&aioContextLock);
  // The record enters the map before the handle is stored in subject memory, so a thread that
  // reads the handle there can already use it.
  aioContextMap.add(record->subjectContext, record);
  releaseStaticLockNoContext(&aioContextLock);
  putSubjectWord(ctxp, record->subjectContext);
  refreshMirror(context, record);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::io_destroy(ThreadContext* context, SyscallCall call, SyscallError error) {
  PinnedContext record(call.argument(1));
  if (record.get() == nullptr) return error.fail(EINVAL);
  // Testing and setting closing in one hold lets one of two concurrent destroys through; the other
  // gets EINVAL. It is set before the host call to keep refreshMirror and writeBackHead off a ring
  // that is about to vanish.
  acquireStaticLockNoContext(&aioContextLock);
  const bool already = record->closing;
  record->closing = true;
  releaseStaticLockNoContext(&aioContextLock);
  if (already) return error.fail(EINVAL);
  const long result = AioLinks::destroy(record->targetContext);
  // A refused destroy leaves the host context in use, so closing is cleared. Left set, it would
  // stop the mirror's refreshes and let the last pin free a record that is still in the map.
  if (result < 0) {
    acquireStaticLockNoContext(&aioContextLock);
    record->closing = false;
    releaseStaticLockNoContext(&aioContextLock);
    return error.fail(static_cast<int>(-result));
  }
  acquireStaticLockNoContext(&aioContextLock);
  // The key goes before the mirror's memory does. Once that memory is free, another io_setup may
  // be given the same address and enter it as its own key.
  aioContextMap.doDeleteFirst(record->subjectContext);
  releaseStaticLockNoContext(&aioContextLock);
  record->deallocateSubjectContext(context);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::io_submit(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t handle = call.argument(1);
  const auto nr = static_cast<std::int32_t>(call.argument(2));
  const std::uint32_t iocbpp = call.argument(3);
  if (nr < 0) return error.fail(EINVAL);
  PinnedContext record(handle);
  if (record.get() == nullptr) return error.fail(EINVAL);
  std::vector<TargetIocb*> blocks(static_cast<std::size_t>(nr));
  // Every entry is checked and converted before the single host call, so a bad third entry fails
  // the call with nothing submitted. Host blocks made for the earlier entries stay in the maps for
  // reuse or until the record is freed.
  for (std::int32_t i = 0; i < nr; i++) {
    const std::uint32_t entry = iocbpp + 4 * static_cast<std::uint32_t>(i);
    if (!isSubjectExtentAccessible(context, entry, 4, true, false)) return error.fail(EFAULT);
    const std::uint32_t address = getSubjectWord(entry);
    if (!isSubjectExtentAccessible(context, address, BLOCK_BYTES, true, false)) return error.fail(EFAULT);
    TargetIocb* block = targetIocbOf(record.get(), address, true);
    if (!convertBlock(address, block)) return error.fail(EINVAL);
    blocks[static_cast<std::size_t>(i)] = block;
  }
  // Done before submitting so that the host sees the ring room the subject has freed by consuming
  // events from the mirror.
  writeBackHead(context, record.get());
  const long result = AioLinks::submit(record->targetContext, nr, blocks.data());
  if (result < 0) return error.fail(static_cast<int>(-result));
  refreshMirror(context, record.get());
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::io_getevents(ThreadContext* context, SyscallCall call, SyscallError error) {
  PinnedContext record(call.argument(1));
  const auto minNr = static_cast<std::int32_t>(call.argument(2));
  const auto nr = static_cast<std::int32_t>(call.argument(3));
  const std::uint32_t events = call.argument(4);
  const std::uint32_t timeout = call.argument(5);
  if (record.get() == nullptr || minNr < 0 || nr < 0) return error.fail(EINVAL);
  writeBackHead(context, record.get());
  // The host hands out at most a ring's worth: no larger array is made, and only the
  // entries it may fill need to be writable.
  const std::uint32_t mirrorNr = (record->subjectContextSize - HEADER_BYTES) / EVENT_BYTES;
  // With a mirror of 127 events, an nr of 1000 becomes 127, and 4064 bytes have to be writable
  // instead of 32000.
  const std::uint32_t count = std::min(static_cast<std::uint32_t>(nr), mirrorNr);
  std::vector<Event> hostEvents;
  Event* eventArgument = eventsArgument(context, events, count, &hostEvents);
  struct timespec hostTimeout {};
  const struct timespec* timeoutArgument = nullptr;
  bool timeoutUsable = false;
  if (timeout != 0) {
    context->currentPartition = nullptr;  // a thread about to block gives up its block store
    context->restartRequested = 1;
    // Write access is required as well as read, because the time is stored back after the call. A
    // timeout that fails the check still goes to the host, as an address it refuses.
    timeoutUsable = isSubjectExtentAccessible(context, timeout, 8, true, true);
    if (timeoutUsable) {
      getI386Records(i386record::TIMESPEC, timeout, &hostTimeout);
      timeoutArgument = &hostTimeout;
    } else {
      timeoutArgument = reinterpret_cast<const struct timespec*>(getInaccessibleTargetAddress(context, timeout));
    }
  }
  const long result =
      AioLinks::getEvents(context, record->targetContext, minNr, static_cast<long>(count), eventArgument, timeoutArgument);
  if (timeoutUsable && (result >= 0 || result == -EINTR)) {
    putI386Records(i386record::TIMESPEC, timeout, &hostTimeout);
  }
  if (result < 0) return error.fail(static_cast<int>(-result));
  if (result > 0) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(result) * EVENT_BYTES);
    // The lock covers the lookups of obj only. The converted bytes go to the subject in one copy
    // after it is released.
    acquireStaticLockNoContext(&aioContextLock);
    for (long i = 0; i < result; i++) convertEvent(record.get(), hostEvents[i], bytes.data() + EVENT_BYTES * i);
    releaseStaticLockNoContext(&aioContextLock);
    copyToSubject(events, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    refreshMirror(context, record.get());
  }
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::io_cancel(ThreadContext* context, SyscallCall call, SyscallError error) {
  reportLogRecord("io_cancel untested!");
  PinnedContext record(call.argument(1));
  const std::uint32_t iocb = call.argument(2);
  const std::uint32_t result = call.argument(3);
  if (!isSubjectExtentAccessible(context, iocb, BLOCK_BYTES, true, false)) return error.fail(EFAULT);
  if (record.get() == nullptr) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, result, EVENT_BYTES, false, true)) return error.fail(EFAULT);
  // A block this context has not seen in a submit cannot be pending, so none is made and the call
  // ends with EINVAL.
  TargetIocb* block = targetIocbOf(record.get(), iocb, false);
  if (block == nullptr) return error.fail(EINVAL);
  convertBlock(iocb, block);
  Event hostEvent{};
  const long answer = AioLinks::cancel(record->targetContext, block, &hostEvent);
  if (answer < 0) return error.fail(static_cast<int>(-answer));
  std::uint8_t bytes[EVENT_BYTES];
  acquireStaticLockNoContext(&aioContextLock);
  // Conversion has to precede the deletions: it finds the subject address through targetIocbs, and
  // once the entry is gone obj would become 0.
  convertEvent(record.get(), hostEvent, bytes);
  const std::uint32_t address = subjectBlockOf(record.get(), block);
  // Both entries go before the block is deleted, so that neither a later lookup nor the record's
  // destructor meets the freed pointer.
  record->targetIocbs.doDeleteFirst(block);
  if (record->subjectIocbs.lookup(address) != nullptr) record->subjectIocbs.doDeleteFirst(address);
  releaseStaticLockNoContext(&aioContextLock);
  delete block;
  copyToSubject(result, bytes, EVENT_BYTES);
  return static_cast<SyscallReturn>(answer);
}
