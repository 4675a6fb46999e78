// The packet filters' tables: information, entries, replace and counters between the
// subject's layout and the host's, offsets inside a table recomputed entry by entry.
#include "fuse/syscalls-Slinux/NetFilter.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/NetFilterEntries.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketHostCalls.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

namespace {

constexpr int GET_INFO = 64, GET_ENTRIES = 65;
constexpr int SET_REPLACE = 64, SET_ADD_COUNTERS = 65;
constexpr std::uint32_t NAME_BYTES = sizeof(CommonIPTGetInfo::name);

// The subject's heads: a table's information, get-entries, replace and add-counters.
const std::uint32_t INFO_BYTES = i386record::CommonIPTGetInfo.bytes;
const std::uint32_t GET_ENTRIES_BYTES = i386record::SubjectIPTGetEntries.bytes;
const std::uint32_t REPLACE_BYTES = i386record::SubjectIPTReplace.bytes;
const std::uint32_t COUNTERS_INFO_BYTES = i386record::XT_COUNTERS_INFO.bytes;
const std::uint32_t COUNTER_BYTES = i386record::XT_COUNTERS.bytes;

int hostLevelOf(int level) { return level == IPPROTO_IPV6 ? IPPROTO_IPV6 : IPPROTO_IP; }

// A table's name as the subject gave it, ended within its room.
void tableNameAt(std::uint32_t address, char* name) {
  copyFromSubject(name, address, NAME_BYTES);
  name[NAME_BYTES - 1] = '\0';
}

// The descriptor's snapshot dropped; the table lock is held.
void dropSnapshot(SubjectFileDescriptor* entry) {
  freeNetfilterSnapshot(entry->netfilterSnapshot);
  entry->netfilterSnapshot = nullptr;
}

void dropSnapshotOf(ThreadContext* context, int fd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  if (SubjectFileDescriptor* entry = table->entryOf(fd)) dropSnapshot(entry);
  releaseStaticLock(&table->tableLock, context);
}

// The host's getsockopt and setsockopt on the descriptor: 0 or the errno.
int hostGetsockopt(ThreadContext* context, int fd, int level, int option, void* value, unsigned int* length) {
  int flag = 0;
  const long result = hostSocketcall(context, SyscallError{&flag, nullptr}, SOCKET_OP_GETSOCKOPT, false,
                                     {fd, level, option, reinterpret_cast<long>(value), reinterpret_cast<long>(length)});
  return flag != 0 ? static_cast<int>(result) : 0;
}

int hostSetsockopt(ThreadContext* context, int fd, int level, int option, const void* value, std::size_t length) {
  int flag = 0;
  const long result = hostSocketcall(context, SyscallError{&flag, nullptr}, SOCKET_OP_SETSOCKOPT, false,
                                     {fd, level, option, reinterpret_cast<long>(value), static_cast<long>(length)});
  return flag != 0 ? static_cast<int>(result) : 0;
}

// A zeroed host buffer of bytes, 8-aligned as the host's structures are.
class HostBuffer {
 public:
  explicit HostBuffer(std::size_t bytes) : words((bytes + 7) / 8 + 1, 0) {}
  unsigned char* data() { return reinterpret_cast<unsigned char*>(words.data()); }

 private:
  std::vector<std::uint64_t> words;
};

}  // namespace

// The host's table (its information and its entries, hostSize bytes from the first entry)
// as the subject's: snapshot receives the converted information and get-entries structure
// (head and entries); *length is the get-entries structure's length. 0 or an errno.
template <class Entry>
int superMangleAllNetfilterInformation(std::vector<std::uint8_t>* snapshot, const CommonIPTGetInfo& hostInfo,
                                       const unsigned char* hostEntries, std::uint32_t hostSize, std::size_t* length) {
  // Sizing: every entry's offset in both layouts, each entry checked.
  NetfilterOffsets offsets;
  const NetfilterOffsets noJumps;
  std::uint32_t from = 0, to = 0;
  while (from < hostSize) {
    if (from % alignof(Entry) != 0) return EINVAL;
    const NetfilterEntryShape shape = putIPTEntry<Entry>(nullptr, hostEntries + from, hostSize - from, noJumps);
    if (shape.error != 0) return shape.error;
    Entry fixed;
    std::memcpy(&fixed, hostEntries + from, sizeof fixed);
    offsets.from.push_back(from);
    offsets.to.push_back(to);
    from += fixed.next_offset;
    to += shape.size;
  }
  snapshot->assign(INFO_BYTES + GET_ENTRIES_BYTES + to, 0);
  std::uint8_t* subjectEntries = snapshot->data() + INFO_BYTES + GET_ENTRIES_BYTES;
  for (std::size_t i = 0; i < offsets.from.size(); ++i) {
    putIPTEntry<Entry>(subjectEntries + offsets.to[i], hostEntries + offsets.from[i], hostSize - offsets.from[i],
                       offsets);
  }
  // The information: each used hook's entry and policy at their subject offsets.
  CommonIPTGetInfo info = hostInfo;
  for (int hook = 0; hook < NF_INET_NUMHOOKS; ++hook) {
    std::uint32_t entry = 0, underflow = 0;
    if ((hostInfo.valid_hooks & (1u << hook)) != 0) {
      offsets.map(hostInfo.hook_entry[hook], &entry);
      offsets.map(hostInfo.underflow[hook], &underflow);
    }
    info.hook_entry[hook] = entry;
    info.underflow[hook] = underflow;
  }
  info.size = to;
  hostRecordToI386(i386record::CommonIPTGetInfo, &info, snapshot->data());
  TargetIPTGetEntries head = {};
  std::memcpy(head.name, hostInfo.name, NAME_BYTES);
  head.size = to;
  hostRecordToI386(i386record::SubjectIPTGetEntries, &head, snapshot->data() + INFO_BYTES);
  *length = GET_ENTRIES_BYTES + to;
  return 0;
}

namespace {

// Makes sure the descriptor's entry has a snapshot of the named table of the family: reads
// the host's information and entries and converts them. The table lock is held. 0 or an errno.
int fetchNetfilterSnapshot(ThreadContext* context, SubjectFileDescriptor* entry, int fd, const char* name,
                           bool ipv6) {
  const NetfilterSnapshot* held = entry->netfilterSnapshot;
  if (held != nullptr && held->ipv6 == ipv6 && std::strncmp(held->tableName, name, NAME_BYTES) == 0) return 0;
  const int level = ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
  CommonIPTGetInfo info = {};
  std::memcpy(info.name, name, NAME_BYTES);
  unsigned int infoLength = sizeof info;
  if (int failed = hostGetsockopt(context, fd, level, GET_INFO, &info, &infoLength)) return failed;
  const std::size_t hostBytes = sizeof(TargetIPTGetEntries) + info.size;
  HostBuffer hostEntries(hostBytes);
  TargetIPTGetEntries head = {};
  std::memcpy(head.name, name, NAME_BYTES);
  head.size = info.size;
  std::memcpy(hostEntries.data(), &head, sizeof head);
  unsigned int entriesLength = static_cast<unsigned int>(hostBytes);
  if (int failed = hostGetsockopt(context, fd, level, GET_ENTRIES, hostEntries.data(), &entriesLength)) return failed;
  std::vector<std::uint8_t> converted;
  std::size_t length = 0;
  const unsigned char* first = hostEntries.data() + sizeof(TargetIPTGetEntries);
  const int failed = ipv6 ? superMangleAllNetfilterInformation<TargetIP6TEntry>(&converted, info, first, info.size,
                                                                                &length)
                          : superMangleAllNetfilterInformation<TargetIPTEntry>(&converted, info, first, info.size,
                                                                               &length);
  if (failed != 0) return failed;
  auto* snapshot = new NetfilterSnapshot{};
  snapshot->length = converted.size();
  snapshot->buffer = std::malloc(converted.size());
  if (snapshot->buffer == nullptr) reportInternalError("Failed to allocate memory");
  std::memcpy(snapshot->buffer, converted.data(), converted.size());
  std::memcpy(snapshot->tableName, name, NAME_BYTES);
  snapshot->ipv6 = ipv6;
  dropSnapshot(entry);
  entry->netfilterSnapshot = snapshot;
  return 0;
}

// Under the table lock: the descriptor's snapshot of the table (refetched when fresh is set
// or it holds another table), and the bytes of it from offset on, at most count. 0 or an
// errno; EAGAIN when wantedSize is given and is not the snapshot's entries' size.
int readSnapshot(ThreadContext* context, int fd, const char* name, bool ipv6, bool fresh, std::uint32_t offset,
                 const std::uint32_t* wantedSize, std::vector<std::uint8_t>* out) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  SubjectFileDescriptor* entry = table->entryOf(fd);
  int failed = entry == nullptr ? EBADF : 0;
  if (failed == 0 && fresh) dropSnapshot(entry);
  if (failed == 0) failed = fetchNetfilterSnapshot(context, entry, fd, name, ipv6);
  if (failed == 0) {
    const NetfilterSnapshot* snapshot = entry->netfilterSnapshot;
    const auto* bytes = static_cast<const std::uint8_t*>(snapshot->buffer);
    const std::uint64_t entries = snapshot->length - INFO_BYTES - GET_ENTRIES_BYTES;
    if (wantedSize != nullptr && *wantedSize != entries) {
      failed = EAGAIN;
    } else {
      out->assign(bytes + offset, bytes + snapshot->length);
    }
  }
  releaseStaticLock(&table->tableLock, context);
  return failed;
}

}  // namespace

SyscallReturn doNetfilterGetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t lengthAddress) {
  if (option != GET_INFO && option != GET_ENTRIES) {
    reportLogRecord("Unimplemented option %d", option);
    return error.fail(ENOPROTOOPT);
  }
  if (!isSubjectExtentAccessible(context, lengthAddress, 4, true, false)) return error.fail(EFAULT);
  const std::int32_t length = static_cast<std::int32_t>(getSubjectWord(lengthAddress));
  const bool ipv6 = level == IPPROTO_IPV6;
  char name[NAME_BYTES];
  std::vector<std::uint8_t> answer;
  if (option == GET_INFO) {
    if (length != static_cast<std::int32_t>(INFO_BYTES)) return error.fail(EINVAL);
    if (!isSubjectExtentAccessible(context, value, INFO_BYTES, true, true)) return error.fail(EFAULT);
    tableNameAt(value, name);
    // Information is always read afresh, and the entries after it come from the same read.
    if (int failed = readSnapshot(context, fd, name, ipv6, true, 0, nullptr, &answer)) return error.fail(failed);
    copyToSubject(value, answer.data(), INFO_BYTES);
    return 0;
  }
  // The kernel's rule: the length is the head and the entries' size the subject names,
  // which must be the table's as last read (EAGAIN: read the information again).
  if (length < static_cast<std::int32_t>(GET_ENTRIES_BYTES)) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, value, GET_ENTRIES_BYTES, true, false)) return error.fail(EFAULT);
  const auto head = getI386Record<TargetIPTGetEntries>(i386record::SubjectIPTGetEntries, value);
  if (static_cast<std::uint64_t>(length) != GET_ENTRIES_BYTES + static_cast<std::uint64_t>(head.size)) {
    return error.fail(EINVAL);
  }
  if (head.size != 0 && !isSubjectExtentAccessible(context, value + GET_ENTRIES_BYTES, head.size, false, true)) {
    return error.fail(EFAULT);
  }
  tableNameAt(value, name);
  if (int failed = readSnapshot(context, fd, name, ipv6, false, INFO_BYTES + GET_ENTRIES_BYTES, &head.size, &answer)) {
    return error.fail(failed);
  }
  if (!answer.empty()) copyToSubject(value + GET_ENTRIES_BYTES, answer.data(), static_cast<std::uint32_t>(answer.size()));
  return 0;
}

// The replace's walk over the subject's entries (an image of the request's size): every
// entry checked and measured, the entries' offsets in both layouts, the hooks on entry
// starts and the entry count; then the host's replace structure allocated zeroed for it.
// 0 or an errno.
template <class Entry>
int allocateIPTReplaceBuffer(const std::uint8_t* entries, const TargetIPTReplace& request, NetfilterOffsets* offsets,
                             std::unique_ptr<HostBuffer>* host, std::uint32_t* hostSize) {
  const NetfilterOffsets noJumps;
  std::uint32_t from = 0, to = 0;
  while (from < request.size) {
    if (from % alignof(std::uint32_t) != 0) return EINVAL;
    const NetfilterEntryShape shape = getIPTEntry<Entry>(nullptr, entries + from, request.size - from, noJumps);
    if (shape.error != 0) return shape.error;
    Entry fixed;
    i386RecordToHost(subjectEntryRecord<Entry>(), entries + from, &fixed);
    offsets->from.push_back(from);
    offsets->to.push_back(to);
    from += fixed.next_offset;
    to += shape.size;
  }
  if (offsets->from.size() != request.num_entries) return EINVAL;
  for (int hook = 0; hook < NF_INET_NUMHOOKS; ++hook) {
    if ((request.valid_hooks & (1u << hook)) == 0) continue;
    std::uint32_t ignored;
    if (!offsets->map(request.hook_entry[hook], &ignored) || !offsets->map(request.underflow[hook], &ignored)) {
      return EINVAL;
    }
  }
  *hostSize = to;
  host->reset(new HostBuffer(sizeof(TargetIPTReplace) + to));
  return 0;
}

// The host's replace structure filled from the request (its head converted) and the
// subject's entries, hooks and jumps at their host offsets; counters is the host's array
// the kernel writes the previous counters to. 0 or an errno (a jump to no entry start).
template <class Entry>
int getIPTReplace(unsigned char* host, const TargetIPTReplace& request, const std::uint8_t* entries,
                  const NetfilterOffsets& offsets, std::uint32_t hostSize, xt_counters* counters) {
  TargetIPTReplace head = request;
  for (int hook = 0; hook < NF_INET_NUMHOOKS; ++hook) {
    if ((request.valid_hooks & (1u << hook)) == 0) continue;
    offsets.map(request.hook_entry[hook], &head.hook_entry[hook]);
    offsets.map(request.underflow[hook], &head.underflow[hook]);
  }
  head.size = hostSize;
  head.counters = counters;
  std::memcpy(host, &head, sizeof head);
  unsigned char* first = host + sizeof head;
  for (std::size_t i = 0; i < offsets.from.size(); ++i) {
    const NetfilterEntryShape shape = getIPTEntry<Entry>(first + offsets.to[i], entries + offsets.from[i],
                                                         request.size - offsets.from[i], offsets);
    if (shape.error != 0) return shape.error;
  }
  return 0;
}

namespace {

SyscallReturn replaceTable(ThreadContext* context, SyscallError error, int fd, int level, std::uint32_t value,
                           std::uint32_t length) {
  if (length < REPLACE_BYTES) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, value, REPLACE_BYTES, true, false)) return error.fail(EFAULT);
  auto request = getI386Record<TargetIPTReplace>(i386record::SubjectIPTReplace, value);
  request.name[NAME_BYTES - 1] = '\0';
  const std::uint32_t countersAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(request.counters));
  if (request.num_counters == 0) return error.fail(EINVAL);
  if (std::uint64_t{value} + REPLACE_BYTES + request.size > UINT32_MAX + std::uint64_t{1} ||
      !isSubjectExtentAccessible(context, value + REPLACE_BYTES, request.size, true, false)) {
    return error.fail(EFAULT);
  }
  std::vector<std::uint8_t> entries(request.size);
  if (request.size != 0) copyBytesFromSubject(value + REPLACE_BYTES, entries.data(), request.size);
  const bool ipv6 = level == IPPROTO_IPV6;
  const int hostLevel = hostLevelOf(level);
  // Every entry is checked before anything is asked of the host.
  NetfilterOffsets offsets;
  std::unique_ptr<HostBuffer> host;
  std::uint32_t hostSize = 0;
  if (int failed = ipv6 ? allocateIPTReplaceBuffer<TargetIP6TEntry>(entries.data(), request, &offsets, &host, &hostSize)
                        : allocateIPTReplaceBuffer<TargetIPTEntry>(entries.data(), request, &offsets, &host, &hostSize)) {
    return error.fail(failed);
  }
  // The kernel hands back the table's counters as it stands: one per entry it has.
  CommonIPTGetInfo info = {};
  std::memcpy(info.name, request.name, NAME_BYTES);
  unsigned int infoLength = sizeof info;
  if (int refused = hostGetsockopt(context, fd, hostLevel, GET_INFO, &info, &infoLength)) return error.fail(refused);
  if (request.num_counters != info.num_entries) return error.fail(EINVAL);
  const std::uint64_t counterBytes = std::uint64_t{request.num_counters} * COUNTER_BYTES;
  if (counterBytes > UINT32_MAX ||
      !isSubjectExtentAccessible(context, countersAddress, static_cast<std::uint32_t>(counterBytes), false, true)) {
    return error.fail(EFAULT);
  }
  std::vector<xt_counters> counters(request.num_counters);
  if (int failed = ipv6 ? getIPTReplace<TargetIP6TEntry>(host->data(), request, entries.data(), offsets, hostSize,
                                                         counters.data())
                        : getIPTReplace<TargetIPTEntry>(host->data(), request, entries.data(), offsets, hostSize,
                                                        counters.data())) {
    return error.fail(failed);
  }
  if (int refused =
          hostSetsockopt(context, fd, hostLevel, SET_REPLACE, host->data(), sizeof(TargetIPTReplace) + hostSize)) {
    return error.fail(refused);
  }
  dropSnapshotOf(context, fd);
  // The subject carries the counters the table had on into its next add-counters.
  putI386Records(i386record::XT_COUNTERS, countersAddress, counters.data(), request.num_counters);
  return 0;
}

SyscallReturn addCounters(ThreadContext* context, SyscallError error, int fd, int level, std::uint32_t value,
                          std::uint32_t length) {
  if (length < COUNTERS_INFO_BYTES) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, value, COUNTERS_INFO_BYTES, true, false)) return error.fail(EFAULT);
  const auto head = getI386Record<xt_counters_info>(i386record::XT_COUNTERS_INFO, value);
  if (length != COUNTERS_INFO_BYTES + static_cast<std::uint64_t>(head.num_counters) * COUNTER_BYTES) {
    return error.fail(EINVAL);
  }
  if (!isSubjectExtentAccessible(context, value, length, true, false)) return error.fail(EFAULT);
  const std::size_t hostLength = sizeof(xt_counters_info) + std::size_t{head.num_counters} * sizeof(xt_counters);
  HostBuffer host(hostLength);
  std::memcpy(host.data(), &head, sizeof head);
  auto* hostHead = reinterpret_cast<xt_counters_info*>(host.data());
  hostHead->name[NAME_BYTES - 1] = '\0';
  if (head.num_counters != 0) {
    getI386Records(i386record::XT_COUNTERS, value + COUNTERS_INFO_BYTES, hostHead->counters, head.num_counters);
  }
  if (int refused = hostSetsockopt(context, fd, hostLevelOf(level), SET_ADD_COUNTERS, host.data(), hostLength)) {
    return error.fail(refused);
  }
  dropSnapshotOf(context, fd);
  return 0;
}

}  // namespace

SyscallReturn doNetfilterSetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t length) {
  switch (option) {
    case SET_REPLACE:
      return replaceTable(context, error, fd, level, value, length);
    case SET_ADD_COUNTERS:
      return addCounters(context, error, fd, level, value, length);
    default:
      reportLogRecord("Unimplemented option %d", option);
      return error.fail(ENOPROTOOPT);
  }
}
