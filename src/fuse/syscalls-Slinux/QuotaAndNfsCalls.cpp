// quotactl (i386 call 131) and nfsservctl (169): the disk-quota and XFS-quota records
// converted, the file systems' paths jailed into the world, and of the NFS server's
// control only its file-system lookup served.
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostNfsServerRecords.h"

namespace {

// What a quota command's addr names, and which way its record goes.
enum class QuotaAddr {
  NONE,         // not used: 0 to the host
  QUOTA_FILE,   // a path: the quota file
  WORD_OUT,     // a 32-bit word the host fills
  WORD_IN,      // a 32-bit word handed to the host
  RECORD_OUT,   // a record the host fills
  RECORD_IN,    // a record handed to the host
};

struct QuotaCommand {
  std::uint32_t command;  // cmd without its type byte
  QuotaAddr addr;
  const I386Record* record;
};

constexpr std::uint32_t Q_SYNC = 0x800001;

const QuotaCommand QUOTA_COMMANDS[] = {
    {Q_SYNC, QuotaAddr::NONE, nullptr},
    {0x800002, QuotaAddr::QUOTA_FILE, nullptr},                     // Q_QUOTAON
    {0x800003, QuotaAddr::NONE, nullptr},                           // Q_QUOTAOFF
    {0x800004, QuotaAddr::WORD_OUT, nullptr},                       // Q_GETFMT
    {0x800005, QuotaAddr::RECORD_OUT, &i386record::QUOTA_INFO},     // Q_GETINFO
    {0x800006, QuotaAddr::RECORD_IN, &i386record::QUOTA_INFO},      // Q_SETINFO
    {0x800007, QuotaAddr::RECORD_OUT, &i386record::QUOTA_BLOCK},    // Q_GETQUOTA
    {0x800008, QuotaAddr::RECORD_IN, &i386record::QUOTA_BLOCK},     // Q_SETQUOTA
    {0x5802, QuotaAddr::WORD_IN, nullptr},                          // Q_XQUOTAOFF
    {0x5803, QuotaAddr::RECORD_OUT, &i386record::XFS_DISK_QUOTA},   // Q_XGETQUOTA
    {0x5804, QuotaAddr::RECORD_IN, &i386record::XFS_DISK_QUOTA},    // Q_XSETQLIM
    {0x5805, QuotaAddr::RECORD_OUT, &i386record::XFS_QUOTA_STATE},  // Q_XGETQSTAT
};

const QuotaCommand* findQuotaCommand(std::uint32_t command) {
  for (const QuotaCommand& row : QUOTA_COMMANDS) {
    if (row.command == command) return &row;
  }
  return nullptr;
}

// Room for the largest host record of the commands (fs_disk_quota's 112 bytes).
constexpr std::size_t QUOTA_RECORD_ROOM = 128;

long hostPointer(const void* buffer) { return reinterpret_cast<long>(buffer); }

SyscallReturn unimplementedCommand(SyscallError error, std::uint32_t command) {
  reportLogRecord("Unimplemented command %d.", static_cast<int>(command));
  return error.fail(EINVAL);
}

// The lookup's answer for the subject: the handle's size swapped, its bytes as they are.
void putKnfsdFh(std::uint32_t address, const hostnfs::FileHandle* handle) {
  putI386Records(i386record::KNFSD_FILE_HANDLE, address, handle);
}

// The i386 argument's path room of NFSCTL_GETFS and where it lies.
constexpr std::uint32_t GETFS_PATH_OFFSET = 20;

}  // namespace

SyscallReturn SyscallHandler::quotactl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t cmd = call.argument(1);
  const std::uint32_t special = call.argument(2);
  const std::uint32_t id = call.argument(3);
  const std::uint32_t addr = call.argument(4);
  const QuotaCommand* row = findQuotaCommand(cmd >> 8);
  if (row == nullptr) return unimplementedCommand(error, cmd >> 8);
  // addr is checked before the paths are looked at.
  const bool in = row->addr == QuotaAddr::WORD_IN || row->addr == QuotaAddr::RECORD_IN;
  const bool out = row->addr == QuotaAddr::WORD_OUT || row->addr == QuotaAddr::RECORD_OUT;
  const std::uint32_t addrBytes = row->record != nullptr ? row->record->extent : 4;
  if ((in || out) && !isSubjectExtentAccessible(context, addr, addrBytes, in, out)) return error.fail(EFAULT);
  // Q_SYNC without a file system syncs every one.
  pathcall::CallPath device;
  const bool everyFileSystem = row->command == Q_SYNC && special == 0;
  if (!everyFileSystem) {
    const SyscallReturn failed = pathcall::anchoredPathOf(context, error, special, device);
    if (error.isSet()) return failed;
  }
  const long devicePath = everyFileSystem ? 0 : hostPointer(device.host);
  pathcall::CallPath quotaFile;
  long hostAddr = 0;
  alignas(8) std::uint8_t record[QUOTA_RECORD_ROOM] = {};
  std::uint32_t word = 0;
  switch (row->addr) {
    case QuotaAddr::QUOTA_FILE: {
      const SyscallReturn failed = pathcall::anchoredPathOf(context, error, addr, quotaFile);
      if (error.isSet()) return failed;
      hostAddr = hostPointer(quotaFile.host);
      break;
    }
    case QuotaAddr::WORD_IN:
      word = getSubjectWord(addr);
      hostAddr = hostPointer(&word);
      break;
    case QuotaAddr::WORD_OUT:
      hostAddr = hostPointer(&word);
      break;
    case QuotaAddr::RECORD_IN:
      getI386Records(*row->record, addr, record);
      hostAddr = hostPointer(record);
      break;
    case QuotaAddr::RECORD_OUT:
      hostAddr = hostPointer(record);
      break;
    case QuotaAddr::NONE:
    default:
      break;
  }
  const SyscallReturn result = static_cast<SyscallReturn>(
      directHostCall(error, SYS_quotactl, static_cast<int>(cmd), devicePath, static_cast<int>(id), hostAddr));
  if (error.isSet()) return result;
  if (row->addr == QuotaAddr::WORD_OUT) putSubjectWord(addr, word);
  if (row->addr == QuotaAddr::RECORD_OUT) putI386Records(*row->record, addr, record);
  return result;
}

SyscallReturn SyscallHandler::nfsservctl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t cmd = call.argument(1);
  const std::uint32_t argp = call.argument(2);
  const std::uint32_t resp = call.argument(3);
  const I386Record& argument = i386record::NFS_GETFS_ARGUMENT;
  // The version heads every command's argument; the lookup's is read whole below.
  if (!isSubjectExtentAccessible(context, argp, 4, true, false)) return error.fail(EFAULT);
  if (static_cast<std::int32_t>(getSubjectWord(argp)) != hostnfs::NFSCTL_VERSION || cmd > hostnfs::NFSCTL_GETFS)
    return error.fail(EINVAL);
  if (cmd != hostnfs::NFSCTL_GETFS) return unimplementedCommand(error, cmd);
  if (!isSubjectExtentAccessible(context, argp, argument.extent, true, false)) return error.fail(EFAULT);
  hostnfs::GetFsArgument host = getI386Record<hostnfs::GetFsArgument>(argument, argp);
  constexpr std::uint16_t AF_INET_FAMILY = 2;
  if (host.family != AF_INET_FAMILY) return error.fail(EPROTONOSUPPORT);
  // The path, jailed as every path of the world; its room holds the host's path too.
  pathcall::CallPath path;
  copyFromSubject(path.subject, argp + GETFS_PATH_OFFSET, hostnfs::PATH_ROOM);
  if (std::memchr(path.subject, '\0', hostnfs::PATH_ROOM) == nullptr) return error.fail(ENAMETOOLONG);
  if (int failure = pathcall::anchorCopiedPath(context, path)) return error.fail(failure);
  const std::size_t hostLength = std::strlen(path.host);
  if (hostLength >= hostnfs::PATH_ROOM) return error.fail(ENAMETOOLONG);
  std::memcpy(host.path, path.host, hostLength + 1);
  host.version = hostnfs::NFSCTL_VERSION;
  // An answer the subject cannot take goes to an address the host faults on.
  const bool answerable = isSubjectExtentAccessible(context, resp, i386record::KNFSD_FILE_HANDLE.extent, false, true);
  hostnfs::FileHandle handle;
  std::memset(&handle, 0, sizeof handle);
  const long answer =
      answerable ? hostPointer(&handle) : static_cast<long>(getInaccessibleTargetAddress(context, resp));
  const SyscallReturn result = static_cast<SyscallReturn>(
      directHostCall(error, SYS_nfsservctl, static_cast<int>(cmd), hostPointer(&host), answer));
  if (error.isSet() || !answerable) return result;
  putKnfsdFh(resp, &handle);
  // The completed lookup keeps the log record it has always left.
  reportLogRecord("Reached a section of a function which has not yet been implemented.");
  return result;
}
