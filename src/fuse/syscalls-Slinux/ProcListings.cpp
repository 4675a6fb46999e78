// The listings of the emulated /proc directories: the fixed tables, completed by the
// translated processes on the machine, this process's threads and descriptors and the
// host's /proc/sys/fs; and the two record writers.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/Lite_Array.h"
#include "utilities/common/StaticLock.h"

namespace {

// Bases of made-up inode numbers. An entry's position in its list is added, so a number follows
// the position and not the process, descriptor or thread it stands for.
constexpr std::uint64_t PROCESS_INODES = 0xbeeb0b00;
constexpr std::uint64_t DESCRIPTOR_INODES = 0xbeebab00;
constexpr std::uint64_t THREAD_INODES = 0xbeebb100;
// Has to hold the host directory in one read, because hostSysFs accepts nothing but the end of the
// directory from its second call.
constexpr std::size_t SYS_FS_BYTES = 8192;

// A dynamic entry's name: a number as "%d" (at most 9 characters).
char* numberName(long number) {
  // Nine characters and the terminator; snprintf cuts anything longer. The name passes to the
  // entry list and is freed in fillFakeRecords.
  char* name = new char[10];
  std::snprintf(name, 10, "%ld", number);
  return name;
}

// The calling thread's context, or the one of thread pid of this process.
ThreadContext* contextOf(pid_t pid) {
  if (theThreadManager == nullptr) return nullptr;
  // A pid that is no thread of this process falls back to the caller, whose lookup can also give
  // null.
  if (ThreadContext* context = theThreadManager->findContext(static_cast<std::uint32_t>(pid))) return context;
  return theThreadManager->findContext(static_cast<std::uint32_t>(hostCall(SYS_gettid)));
}

// A zero-terminated array new copy of entries, or null for none.
FakeDirectoryEntry* finished(std::vector<FakeDirectoryEntry>& entries) {
  if (entries.empty()) return nullptr;
  // Only the name pointers are copied, so the names now belong to the returned list. The null name
  // behind the last entry is what the loops over a list stop at.
  FakeDirectoryEntry* list = new FakeDirectoryEntry[entries.size() + 1];
  std::copy(entries.begin(), entries.end(), list);
  list[entries.size()] = {nullptr, 0, 0};
  return list;
}

// One directory per live translated process on the machine, then process 1.
void translatedProcesses(pid_t pid, std::vector<FakeDirectoryEntry>* entries) {
  ThreadContext* context = contextOf(pid);
  std::vector<int> pids;
  if (context != nullptr && context->serverChannel != nullptr) {
    // The list the channel builds is owned here; its numbers are copied out before it is freed.
    std::unique_ptr<Lite_Array<int>> daemonPids(context->serverChannel->buildPidList());
    if (daemonPids != nullptr) {
      for (std::uint32_t index = 0; index < daemonPids->used; ++index) pids.push_back((*daemonPids)[index]);
    }
  }
  const std::int32_t role = context != nullptr ? static_cast<std::int32_t>(context->processRelation) : 0;
  for (int listed : pids) {
    ProcessInformation process(listed, role);
    // The state is compared only after the status has been read. Processes that have ended but are
    // still in the daemon's list are dropped below.
    process.ensureStatusRead();
    if (process.state == ProcessInformation::ZOMBIE || process.state == ProcessInformation::DEAD) continue;
    // The size before the insertion serves as the index, so skipped processes leave no gap: the
    // first listed gets 0xbeeb0b00, the second 0xbeeb0b01.
    entries->push_back({numberName(listed), PROCESS_INODES + entries->size(), DT_DIR});
  }
  // Added even without a context or server channel, so the root listing has at least this dynamic
  // entry.
  entries->push_back({numberName(1), PROCESS_INODES + entries->size(), DT_DIR});
}

// One link per occupied slot of the descriptor table of thread pid, in ascending order.
void subjectDescriptors(pid_t pid, std::vector<FakeDirectoryEntry>* entries) {
  ThreadContext* context = contextOf(pid);
  if (context == nullptr) return;
  // The listener, serving another translator, has no subject thread's context.
  ThreadContext* caller = ProcEmulation::getCallingContext();
  // The table belongs to the context found for pid, while the lock is taken in the name of the
  // calling thread, which can be a different one.
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  std::vector<bool> occupied;
  acquireStaticLockOptionalContext(&table->tableLock, caller);
  // Slots are read only under the lock. The names are made from this snapshot after the release,
  // so a descriptor may have been closed or opened by then.
  for (std::uint32_t fd = 0; fd < table->slotCount; ++fd) occupied.push_back(table->slots[fd] != nullptr);
  releaseStaticLockOptionalContext(&table->tableLock, caller);
  for (std::size_t fd = 0; fd < occupied.size(); ++fd) {
    if (occupied[fd])
      entries->push_back({numberName(static_cast<long>(fd)), DESCRIPTOR_INODES + entries->size(), DT_LNK});
  }
}

// One directory per thread of this process.
void subjectThreads(std::vector<FakeDirectoryEntry>* entries) {
  if (theThreadManager == nullptr) return;
  std::uint32_t count = 0;
  // getTidList hands over an array and stores its length in count; the array is freed on return.
  std::unique_ptr<std::uint32_t[]> tids(theThreadManager->getTidList(&count));
  for (std::uint32_t index = 0; index < count; ++index)
    entries->push_back({numberName(tids[index]), THREAD_INODES + index, DT_DIR});
}

// The host's /proc/sys/fs read through fd, its hidden names left out.
void hostSysFs(int fd, std::vector<FakeDirectoryEntry>* entries) {
  std::unique_ptr<char[]> records(new char[SYS_FS_BYTES]);
  // Reading moves the position of fd. Once the directory has been read to its end, a later call
  // gets 0 here and adds no entries, which gives the reader an empty result as the end mark.
  const long result = hostCall(SYS_getdents64, fd, records.get(), SYS_FS_BYTES);
  if (result < 0) reportInternalError("Failed to get contents of proc/sys/fs, fd %d, res %ld", fd, result);
  if (result == 0) return;
  // Must return 0, which proves that the first call delivered the complete directory. Any other
  // result is reported as an internal error.
  const long again = hostCall(SYS_getdents64, fd, records.get() + result, SYS_FS_BYTES - result);
  if (again != 0)
    reportInternalError("Second getdents on proc/sys/fs failed, fd %d, error %d, res2 %ld", fd, errno, again);
  for (long offset = 0; offset < result;) {
    const struct dirent64* record = reinterpret_cast<const struct dirent64*>(records.get() + offset);
    // Advanced before the hidden-name test, since continue would otherwise examine the same record
    // forever.
    offset += record->d_reclen;
    char path[300];
    // The check wants a full path. The prefix has 13 characters and a host name at most 255, so
    // 300 bytes are enough.
    std::snprintf(path, sizeof path, "/proc/sys/fs/%s", record->d_name);
    if (isHiddenProcName(path)) continue;
    const std::size_t length = std::strlen(record->d_name);
    // The record buffer is freed at return, so the name needs its own array, released like those
    // from numberName.
    char* name = new char[length + 1];
    std::memcpy(name, record->d_name, length + 1);
    entries->push_back({name, record->d_ino, record->d_type});
  }
}

// One record form: the length of a record for a name of length characters, and the record
// written at out.
struct RecordForm {
  std::size_t header;  // bytes before the name
  bool typed;          // carries the type byte at offset 18
};

std::size_t recordLength(const RecordForm& form, const char* name) {
  // Adds the terminator and rounds up to a multiple of 8, so that the next record starts aligned.
  // With a header of 19, a name of 4 characters takes 24 bytes and one of 5 takes 32.
  return (form.header + std::strlen(name) + 1 + 7) & ~static_cast<std::size_t>(7);
}

// Must agree with writeList byte for byte, because the buffer is allocated from this sum; both
// rely on recordLength. A null list counts as 0.
std::size_t listLength(const RecordForm& form, const FakeDirectoryEntry* list) {
  std::size_t total = 0;
  for (; list != nullptr && list->name != nullptr; ++list) total += recordLength(form, list->name);
  return total;
}

std::size_t writeList(const RecordForm& form, const FakeDirectoryEntry* list, char* out) {
  std::size_t written = 0;
  std::uint64_t index = 0;
  for (; list != nullptr && list->name != nullptr; ++list, ++index) {
    const std::size_t length = recordLength(form, list->name);
    char* record = out + written;
    const std::uint16_t reclen = static_cast<std::uint16_t>(length);
    std::memcpy(record, &list->inode, 8);
    // The offset field holds the entry's index within its own list, not a byte position.
    std::memcpy(record + 8, &index, 8);
    std::memcpy(record + 16, &reclen, 2);
    if (form.typed) record[18] = static_cast<char>(list->type);
    // The name follows the header directly: at offset 19 behind the type byte, or at 18 in the
    // form without one.
    std::memcpy(record + form.header, list->name, std::strlen(list->name) + 1);
    written += length;
  }
  return written;
}

// Builds the whole listing in a private buffer and copies it out in one step. No position is kept
// between calls, so for the fixed tables ending the listing is up to the caller.
SyscallReturn fillFakeRecords(const RecordForm& form, pid_t pid, SyscallError error, int pathId, int fd,
                              void* buffer, int count) {
  FakeDirectoryEntry* dynamicEntries = nullptr;
  const FakeDirectoryEntry* staticEntries = nullptr;
  ProcEmulation::getFakeEntries(pid, pathId, fd, &dynamicEntries, &staticEntries);
  const std::size_t total = listLength(form, staticEntries) + listLength(form, dynamicEntries);
  SyscallReturn result;
  // A negative count is tested first, as the cast would make it huge. A listing is never split: a
  // total of 48 bytes with a count of 32 fails with EINVAL and leaves the buffer untouched.
  if (count < 0 || total > static_cast<std::size_t>(count)) {
    result = error.fail(EINVAL);
  } else {
    std::unique_ptr<char[]> records(new char[total + 1]);
    const std::size_t first = writeList(form, staticEntries, records.get());
    // Dynamic entries start exactly where the static ones ended, so the reader sees one continuous
    // run of records.
    writeList(form, dynamicEntries, records.get() + first);
    std::memcpy(buffer, records.get(), total);
    result = static_cast<SyscallReturn>(total);
  }
  // Runs after success and failure alike. Only the dynamic names and their array are owned here;
  // the static tables are shared and must not be freed.
  for (FakeDirectoryEntry* entry = dynamicEntries; entry != nullptr && entry->name != nullptr; ++entry)
    delete[] entry->name;
  delete[] dynamicEntries;
  return result;
}

}  // namespace

// Either result may be null, meaning no entries of that sort. The caller frees the dynamic names
// and then their array. The pid matters only for the root and descriptor listings, and fd only for
// /proc/sys/fs.
void ProcEmulation::getFakeEntries(pid_t pid, int pathId, int fd, FakeDirectoryEntry** dynamicEntries,
                                   const FakeDirectoryEntry** staticEntries) {
  std::vector<FakeDirectoryEntry> dynamic;
  *staticEntries = nullptr;
  switch (pathId) {
    case PROC_PATH_ROOT:
      *staticEntries = fakeDirectoryTable(FAKE_TABLE_ROOT);
      translatedProcesses(pid, &dynamic);
      break;
    case PROC_PATH_NET:
    case PROC_PATH_PID_NET:
      *staticEntries = fakeDirectoryTable(FAKE_TABLE_NET);
      break;
    case PROC_PATH_PID:
      *staticEntries = fakeDirectoryTable(FAKE_TABLE_PROCESS);
      break;
    case PROC_PATH_PID_ATTR:
      *staticEntries = fakeDirectoryTable(FAKE_TABLE_ATTR);
      break;
    case PROC_PATH_PID_FD:
    // Both directories show the same descriptor numbers, so they share one listing.
    case PROC_PATH_PID_FDINFO:
      *staticEntries = fakeDirectoryTable(FAKE_TABLE_DOTS);
      subjectDescriptors(pid, &dynamic);
      break;
    case PROC_PATH_PID_TASK:
      *staticEntries = fakeDirectoryTable(FAKE_TABLE_DOTS);
      subjectThreads(&dynamic);
      break;
    case PROC_PATH_PID_TASK_TID:
      *staticEntries = fakeDirectoryTable(FAKE_TABLE_THREAD);
      break;
    // Has no fixed table; every entry comes from the host directory open as fd.
    case PROC_PATH_SYS_FS:
      hostSysFs(fd, &dynamic);
      break;
    default:
      reportInternalError("Reached default case.");
  }
  *dynamicEntries = finished(dynamic);
}

SyscallReturn ProcEmulation::fillFakeDirents64(pid_t pid, SyscallError error, int pathId, int fd, void* buffer,
                                               int count) {
  // The 19 header bytes are inode 8, offset 8, record length 2 and type 1.
  return fillFakeRecords(RecordForm{19, true}, pid, error, pathId, fd, buffer, count);
}

SyscallReturn ProcEmulation::fillFakeDirents(pid_t pid, SyscallError error, int pathId, int fd, void* buffer,
                                             int count) {
  // The same fields without the type byte, so names start at 18 and the entry types are not passed
  // on.
  return fillFakeRecords(RecordForm{18, false}, pid, error, pathId, fd, buffer, count);
}
