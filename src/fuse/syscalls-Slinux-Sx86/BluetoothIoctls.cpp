// The Bluetooth families of ioctl: each serves its socket kind's listing request, the
// devices (HCI, RFCOMM) in a list the request record holds, the connections (BNEP, HIDP) in
// an array the record names. HCI and HIDP share their request number; the socket kind
// chose the family.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-linux26-Tppc64/HostBluetoothRecords.h"

namespace {

namespace host = hostbluetooth;

constexpr std::uint32_t HCIGETDEVLIST = 0x800448D2;
constexpr std::uint32_t HIDPGETCONNLIST = 0x800448D2;
constexpr std::uint32_t RFCOMMGETDEVLIST = 0x800452D2;
constexpr std::uint32_t BNEPGETCONNLIST = 0x800442D2;

// The most connections one listing asks the host for.
constexpr std::uint32_t MOST_CONNECTIONS = 10000;

// Where the entries of an in-record list start on the i386 side.
constexpr std::uint32_t SUBJECT_ENTRIES_OFFSET = 4;

long hostPointer(const void* record) { return reinterpret_cast<long>(record); }

// A device list held in the request record: the count the subject gives sizes the host
// record (the host judges it), and what the host answers is written back, its entries
// checked over the bytes they take.
SyscallReturn listDevices(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                          std::uint32_t hostRequest, const I386Record& entry, std::uint32_t argument) {
  if (!isSubjectExtentAccessible(context, argument, i386record::DEVICE_LIST_HEAD.extent, true, true))
    return error.fail(EFAULT);
  host::DeviceListHead head = getI386Record<host::DeviceListHead>(i386record::DEVICE_LIST_HEAD, argument);
  const std::uint32_t asked = head.count;
  std::vector<std::uint8_t> record(host::LIST_ENTRIES_OFFSET + entry.hostBytes * asked);
  std::memcpy(record.data(), &head, sizeof head);
  const SyscallReturn result = hostIoctl(error, static_cast<int>(descriptor), hostRequest, hostPointer(record.data()));
  if (error.isSet()) return result;
  std::memcpy(&head, record.data(), sizeof head);
  const std::uint32_t answered = head.count < asked ? head.count : asked;
  head.count = static_cast<std::uint16_t>(answered);
  if (!isSubjectExtentAccessible(context, argument, SUBJECT_ENTRIES_OFFSET + entry.bytes * answered, false, true))
    return error.fail(EFAULT);
  putI386Records(i386record::DEVICE_LIST_HEAD, argument, &head);
  putI386Records(entry, argument + SUBJECT_ENTRIES_OFFSET, record.data() + host::LIST_ENTRIES_OFFSET, answered);
  return result;
}

// A connection list in a separate array: at most MOST_CONNECTIONS asked for, the count the
// host answers written back with as many entries.
SyscallReturn listConnections(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                              std::uint32_t hostRequest, const I386Record& entry, std::uint32_t argument) {
  const I386Record& request = i386record::CONNECTION_LIST_REQUEST;
  if (!isSubjectExtentAccessible(context, argument, request.extent, true, true)) return error.fail(EFAULT);
  host::ConnectionListRequest list = getI386Record<host::ConnectionListRequest>(request, argument);
  if (list.count == 0) return error.fail(EINVAL);
  const std::uint64_t array = list.array;
  const std::uint32_t asked = list.count < MOST_CONNECTIONS ? list.count : MOST_CONNECTIONS;
  std::vector<std::uint8_t> entries(entry.hostBytes * asked);
  list.count = asked;
  list.array = static_cast<std::uint64_t>(hostPointer(entries.data()));
  const SyscallReturn result = hostIoctl(error, static_cast<int>(descriptor), hostRequest, hostPointer(&list));
  if (error.isSet()) return result;
  const std::uint32_t answered = list.count < asked ? list.count : asked;
  const auto subjectArray = static_cast<std::uint32_t>(array);
  if (answered != 0 && !isSubjectExtentAccessible(context, subjectArray, entry.bytes * answered, false, true))
    return error.fail(EFAULT);
  list.count = answered;
  list.array = array;
  putI386Records(request, argument, &list);
  putI386Records(entry, subjectArray, entries.data(), answered);
  return result;
}

SyscallReturn unserved(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                       std::uint32_t argument, const char* familyName) {
  return doUnimplementedIoctl(context, error, static_cast<int>(descriptor), request, static_cast<int>(argument),
                              familyName);
}

}  // namespace

SyscallReturn doHCIBluetoothIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                  std::uint32_t request, std::uint32_t argument) {
  if (request != HCIGETDEVLIST) return unserved(context, error, descriptor, request, argument, "doHCIBluetoothIoctl");
  return listDevices(context, error, descriptor, host::HCIGETDEVLIST_REQUEST, i386record::HCI_DEVICE_REQUEST,
                     argument);
}

SyscallReturn doRFCOMMBluetoothIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                     std::uint32_t request, std::uint32_t argument) {
  if (request != RFCOMMGETDEVLIST)
    return unserved(context, error, descriptor, request, argument, "doRFCOMMBluetoothIoctl");
  return listDevices(context, error, descriptor, host::RFCOMMGETDEVLIST_REQUEST, i386record::RFCOMM_DEVICE_INFO,
                     argument);
}

SyscallReturn doBNEPBluetoothIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                   std::uint32_t request, std::uint32_t argument) {
  if (request != BNEPGETCONNLIST)
    return unserved(context, error, descriptor, request, argument, "doBNEPBluetoothIoctl");
  return listConnections(context, error, descriptor, host::BNEPGETCONNLIST_REQUEST, i386record::BNEP_CONNECTION_INFO,
                         argument);
}

SyscallReturn doHIDPBluetoothIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                   std::uint32_t request, std::uint32_t argument) {
  if (request != HIDPGETCONNLIST)
    return unserved(context, error, descriptor, request, argument, "doHIDPBluetoothIoctl");
  return listConnections(context, error, descriptor, host::HIDPGETCONNLIST_REQUEST, i386record::HIDP_CONNECTION_INFO,
                         argument);
}
