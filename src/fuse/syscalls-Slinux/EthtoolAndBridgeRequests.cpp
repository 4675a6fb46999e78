// The ethtool commands and the bridge list of the socket ioctls: requests whose interface
// request points at a second buffer.
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SocketIoctls.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// The bridge list's one command (BRCTL_GET_BRIDGES) and the most bridges it asks for.
constexpr std::uint32_t BRIDGE_GET_BRIDGES = 1;
// A larger count is refused with ENOMEM before any size is computed from it, so the index array
// never exceeds 2047 * 4 = 8188 bytes.
constexpr std::uint32_t MOST_BRIDGES = 2047;

// The ethtool commands the conversion serves, with their buffers' records.
struct EthtoolCommand {
  // The command is also the first word of the buffer, which is how both directions find their row.
  std::uint32_t command;
  const I386Record* record;
};
const EthtoolCommand ETHTOOL_COMMANDS[] = {
    {1, &i386record::ETHTOOL_CMD},       // ETHTOOL_GSET
    {3, &i386record::ETHTOOL_DRVINFO},   // ETHTOOL_GDRVINFO
    {5, &i386record::ETHTOOL_WOLINFO},   // ETHTOOL_GWOL
    {7, &i386record::ETHTOOL_VALUE},     // ETHTOOL_GMSGLVL
    {10, &i386record::ETHTOOL_VALUE},    // ETHTOOL_GLINK
    {14, &i386record::ETHTOOL_COALESCE}, // ETHTOOL_GCOALESCE
};

// Null means the command is not served. The way in and the way out both look the record up here,
// so a new row takes effect in both.
const I386Record* ethtoolRecord(std::uint32_t command) {
  for (const EthtoolCommand& row : ETHTOOL_COMMANDS) {
    if (row.command == command) return row.record;
  }
  return nullptr;
}

std::uint32_t dataPointer(const SubjectIfReq* subject) { return i386WordAt(subject->bytes + IFREQ_NAME_BYTES); }

}  // namespace

// Reads the command word first, because the command decides how large the subject's buffer is;
// only then is the whole extent tested for reading and writing. Returns 0 or an errno. On success
// the caller owns *buffer, which was allocated with new[]; on failure *buffer is left untouched.
int SocketFileDescriptor::getEthtoolData(ThreadContext* context, struct ifreq* target, SubjectIfReq* subject,
                                         std::uint8_t** buffer) {
  const std::uint32_t data = dataPointer(subject);
  if (!isSubjectExtentAccessible(context, data, 4, true, false)) return EFAULT;
  const std::uint32_t command = getSubjectWord(data);
  const I386Record* record = ethtoolRecord(command);
  if (record == nullptr) {
    reportLogRecord("Unimplemented ethtool cmd %d", static_cast<int>(command));
    return EPERM;
  }
  if (!isSubjectExtentAccessible(context, data, record->extent, true, true)) return EFAULT;
  *buffer = new std::uint8_t[record->hostBytes]();
  // Only the command is copied in; the other fields reach the host as zeros.
  std::memcpy(*buffer, &command, sizeof command);
  target->ifr_data = reinterpret_cast<char*>(*buffer);
  return 0;
}

// Takes the command from the host buffer, so the record matches the one getEthtoolData allocated
// for even if the subject has since changed its own copy.
void SocketFileDescriptor::putEthtoolData(SubjectIfReq* subject, struct ifreq* target) {
  std::uint32_t command;
  std::memcpy(&command, target->ifr_data, sizeof command);
  const I386Record* record = ethtoolRecord(command);
  if (record == nullptr) {
    reportLogRecord("Unimplemented ethtool cmd %d", static_cast<int>(command));
    return;
  }
  putI386Records(*record, dataPointer(subject), target->ifr_data);
}

SyscallReturn SocketFileDescriptor::doBridgeIoctl(ThreadContext* context, SyscallError error, int descriptor, int,
                                                  std::uint32_t argument) {
  if (!isSubjectExtentAccessible(context, argument, i386record::BRIDGE_ARGUMENTS.extent, true, false))
    return error.fail(EFAULT);
  HostBridgeArguments host = getI386Record<HostBridgeArguments>(i386record::BRIDGE_ARGUMENTS, argument);
  if (host.command != BRIDGE_GET_BRIDGES) {
    reportLogRecord("Unimplemented command %d.", static_cast<int>(host.command));
    return error.fail(EPERM);
  }
  if (host.count > MOST_BRIDGES) return error.fail(ENOMEM);
  // The subject's array address has to be saved here, because host.array is overwritten with a
  // host pointer before the call.
  const std::uint32_t array = static_cast<std::uint32_t>(host.array);
  const std::uint32_t count = static_cast<std::uint32_t>(host.count);
  if (!isSubjectExtentAccessible(context, array, count * 4, false, true)) return error.fail(EFAULT);
  // A count of zero still gets one element, so the host is handed a real address.
  std::unique_ptr<int[]> indexes(new int[count == 0 ? 1 : count]());
  host.array = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(indexes.get()));
  const SyscallReturn result = hostIoctl(error, descriptor, SIOCGIFBR, hostArgument(&host));
  // All count words go back, not just those the host filled; the unfilled ones are zero from the
  // allocation.
  if (!error.isSet() && count != 0)
    putSubjectWords(array, reinterpret_cast<const std::uint32_t*>(indexes.get()), count);
  return result;
}
