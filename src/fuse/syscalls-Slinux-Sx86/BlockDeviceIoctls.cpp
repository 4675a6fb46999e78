// The block-device and file-system families of ioctl: block sizes and the old disk
// requests, a file's blocks, flags and version, floppy parameters and VFAT directory
// entries (doMiscIoctl, which also answers every request no other family claims), loop
// devices and raw-device bindings.
#include "fuse/syscalls-Slinux-Sx86/BlockDeviceIoctls.h"

#include <linux/msdos_fs.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// For rows of form OWN the bytes field holds one of these values instead of a length; serveMisc
// switches on it.
enum Own : std::uint32_t { DRIVE_IDENTITY, DRIVE_COMMAND, DIRECTORY_ENTRIES, REFUSED };

// What a drive command's host buffer holds: the four command bytes, then 512 bytes for
// each sector the fourth byte asks for.
constexpr std::uint32_t DRIVE_COMMAND_BYTES = 4;
// The fourth command byte is at most 255, so a buffer is at most 4 + 255 * 512 = 130564 bytes.
constexpr std::uint32_t SECTOR_BYTES = 512;
// The VFAT requests' two directory entries.
constexpr std::uint32_t DIRECTORY_ENTRY_COUNT = 2;

// Each row gives the subject's request number, the host's number, the form of the argument, a
// length (or an Own value) and the record table, if one is needed. The numbers differ where they
// encode a direction or size: PowerPC uses other direction bits, and a long has 8 bytes there.
// BLKGETSIZE64 is thus 0x80041272 (read, 4 bytes) for i386 and 0x40081272 (read, 8 bytes) for the
// host, and a request without direction such as 0x1260 gains 0x20000000.
const IoctlRequest MISC_REQUESTS[] = {
    {0x0001, 0x20000001, IoctlForm::WORD_BOTH, 0, nullptr},                            // FIBMAP
    {0x0002, 0x20000002, IoctlForm::WORDS_OUT, 4, nullptr},                            // FIGETBSZ
    {0x0301, 0x0301, IoctlForm::RECORD_OUT, 0, &i386record::HD_GEOMETRY},              // HDIO_GETGEO
    {0x0302, 0x0302, IoctlForm::LONG_OUT, 0, nullptr},                                 // HDIO_GET_UNMASKINTR
    {0x0304, 0x0304, IoctlForm::LONG_OUT, 0, nullptr},                                 // HDIO_GET_MULTCOUNT
    {0x0308, 0x0308, IoctlForm::LONG_OUT, 0, nullptr},                                 // HDIO_GET_KEEPSETTINGS
    {0x0309, 0x0309, IoctlForm::LONG_OUT, 0, nullptr},                                 // HDIO_GET_32BIT
    {0x030A, 0x030A, IoctlForm::LONG_OUT, 0, nullptr},                                 // HDIO_GET_NOWERR
    {0x030B, 0x030B, IoctlForm::LONG_OUT, 0, nullptr},                                 // HDIO_GET_DMA
    {0x030D, 0x030D, IoctlForm::OWN, DRIVE_IDENTITY, nullptr},                         // HDIO_GET_IDENTITY
    {0x031A, 0x031A, IoctlForm::LONG_OUT, 0, nullptr},                                 // HDIO_GET_BUSSTATE
    {0x031F, 0x031F, IoctlForm::OWN, DRIVE_COMMAND, nullptr},                          // HDIO_DRIVE_CMD
    {0x0330, 0, IoctlForm::OWN, REFUSED, nullptr},                                     // refused without a word
    {0x125E, 0x2000125E, IoctlForm::WORDS_OUT, 4, nullptr},                            // BLKROGET
    {0x1260, 0x20001260, IoctlForm::LONG_OUT, 0, nullptr},                             // BLKGETSIZE
    {0x1261, 0x20001261, IoctlForm::ZERO, 0, nullptr},                                 // BLKFLSBUF
    {0x1263, 0x20001263, IoctlForm::LONG_OUT, 0, nullptr},                             // BLKRAGET
    {0x1268, 0x20001268, IoctlForm::WORDS_OUT, 4, nullptr},                            // BLKSSZGET
    {0x80041270, 0x40081270, IoctlForm::WORDS_OUT, 4, nullptr},                        // BLKBSZGET
    {0x40041271, 0x80081271, IoctlForm::WORD_IN, 0, nullptr},                          // BLKBSZSET
    {0x80041272, 0x40081272, IoctlForm::DOUBLE_OUT, 0, nullptr},                       // BLKGETSIZE64
    {0x80046601, 0x40086601, IoctlForm::WORDS_OUT, 4, nullptr},                        // FS_IOC_GETFLAGS
    {0x40046602, 0x80086602, IoctlForm::WORD_IN, 0, nullptr},                          // FS_IOC_SETFLAGS
    {0x80047601, 0x40087601, IoctlForm::WORDS_OUT, 4, nullptr},                        // FS_IOC_GETVERSION
    {0x40047602, 0x80087602, IoctlForm::WORD_IN, 0, nullptr},                          // FS_IOC_SETVERSION
    {0x801C0204, 0x40200204, IoctlForm::RECORD_OUT, 0, &i386record::FLOPPY_STRUCT},    // FDGETPRM
    {0x82187201, 0x42307201, IoctlForm::OWN, DIRECTORY_ENTRIES, nullptr},              // VFAT_IOCTL_READDIR_BOTH
    {0x82187202, 0x42307202, IoctlForm::OWN, DIRECTORY_ENTRIES, nullptr},              // VFAT_IOCTL_READDIR_SHORT
};

// These numbers encode neither direction nor size, so both sides use the same ones. The descriptor
// of LOOP_SET_FD is passed as a plain value, while the status requests need their records
// converted.
const IoctlRequest LOOP_REQUESTS[] = {
    {0x4C00, 0x4C00, IoctlForm::VALUE, 0, nullptr},                           // LOOP_SET_FD
    {0x4C01, 0x4C01, IoctlForm::VALUE, 0, nullptr},                           // LOOP_CLR_FD
    {0x4C02, 0x4C02, IoctlForm::RECORD_IN, 0, &i386record::LOOP_INFO},        // LOOP_SET_STATUS
    {0x4C03, 0x4C03, IoctlForm::RECORD_OUT, 0, &i386record::LOOP_INFO},       // LOOP_GET_STATUS
    {0x4C04, 0x4C04, IoctlForm::RECORD_IN, 0, &i386record::LOOP_INFO64},      // LOOP_SET_STATUS64
    {0x4C05, 0x4C05, IoctlForm::RECORD_OUT, 0, &i386record::LOOP_INFO64},     // LOOP_GET_STATUS64
};

// RAW_GETBIND goes both ways: the subject's record says which raw device is meant, and the host's
// answer fills in the rest.
const IoctlRequest RAW_REQUESTS[] = {
    {0xAC00, 0x2000AC00, IoctlForm::RECORD_IN, 0, &i386record::RAW_CONFIG_REQUEST},    // RAW_SETBIND
    {0xAC01, 0x2000AC01, IoctlForm::RECORD_BOTH, 0, &i386record::RAW_CONFIG_REQUEST},  // RAW_GETBIND
};

SyscallReturn serveDriveIdentity(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                                 std::uint32_t argument) {
  // The last two arguments ask for read and for write access. The record is only written, and it
  // is checked before the host is called, so a bad address costs no host request.
  if (!isSubjectExtentAccessible(context, argument, i386record::HD_DRIVEID.extent, false, true))
    return error.fail(EFAULT);
  struct hd_driveid identity;
  std::memset(&identity, 0, sizeof identity);
  const SyscallReturn result = hostIoctl(error, descriptor, host, hostArgument(&identity));
  // On failure the subject's memory stays as it was. putHdDriveid makes no check of its own and
  // relies on the one above.
  if (!error.isSet()) putHdDriveid(argument, &identity);
  return result;
}

// A drive command: its four bytes to the host with room for the sectors it reads; nothing
// comes back to the subject.
SyscallReturn serveDriveCommand(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                                std::uint32_t argument) {
  // A null argument goes to the host as null, for the host to judge; there are no command bytes to
  // read then.
  if (argument == 0) return hostIoctl(error, descriptor, host, 0);
  // Only the four command bytes are read from the subject, so only they are checked, whatever the
  // number of sectors.
  if (!isSubjectExtentAccessible(context, argument, DRIVE_COMMAND_BYTES, true, false)) return error.fail(EFAULT);
  std::uint8_t command[DRIVE_COMMAND_BYTES];
  copyFromSubject(command, argument, sizeof command);
  // The host writes its sector data behind the command bytes, so the buffer has to be sized from
  // the fourth byte first: with command[3] = 2 it has 4 + 2 * 512 = 1028 bytes, with 0 just the
  // four.
  std::vector<std::uint8_t> buffer(DRIVE_COMMAND_BYTES + SECTOR_BYTES * command[3], 0);
  std::memcpy(buffer.data(), command, sizeof command);
  return hostIoctl(error, descriptor, host, hostArgument(buffer.data()));
}

SyscallReturn serveDirectoryEntries(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                                    std::uint32_t argument) {
  // The subject's extent is counted in i386 entries, which are smaller than the host's. The size
  // fields of the request numbers show it: 0x218 (536 bytes for two) against 0x230 (560 bytes).
  const std::uint32_t bytes = DIRECTORY_ENTRY_COUNT * i386record::FAT_DIRENT.bytes;
  if (!isSubjectExtentAccessible(context, argument, bytes, true, true)) return error.fail(EFAULT);
  struct __fat_dirent entries[DIRECTORY_ENTRY_COUNT];
  // The host receives zeroed entries, not the subject's, so fields it leaves alone come back as
  // zero.
  std::memset(entries, 0, sizeof entries);
  const SyscallReturn result = hostIoctl(error, descriptor, host, hostArgument(entries));
  // Both entries are always converted after a success, even if the host filled in just one or
  // none; the result tells the subject how matters stand.
  if (!error.isSet()) putI386Records(i386record::FAT_DIRENT, argument, entries, DIRECTORY_ENTRY_COUNT);
  return result;
}

SyscallReturn serveMisc(ThreadContext* context, SyscallError error, int descriptor, const IoctlRequest& row,
                        std::uint32_t argument) {
  // The row's bytes field is an Own value here. Handing in a row of another form would have its
  // length taken for one.
  switch (row.bytes) {
    case DRIVE_IDENTITY:
      return serveDriveIdentity(context, error, descriptor, row.host, argument);
    case DRIVE_COMMAND:
      return serveDriveCommand(context, error, descriptor, row.host, argument);
    case DIRECTORY_ENTRIES:
      return serveDirectoryEntries(context, error, descriptor, row.host, argument);
    // A refused request fails with EINVAL without reaching the host, so the 0 in its row's host
    // field is never sent.
    case REFUSED:
    default:
      return error.fail(EINVAL);
  }
}

}  // namespace

void putHdDriveid(std::uint32_t address, const struct hd_driveid* host) {
  putI386Records(i386record::HD_DRIVEID, address, host);
}

// The three families below differ only in the table searched and the name passed on. serveMisc is
// handed over for the rows of form OWN, whose arguments the common forms can't describe.
SyscallReturn doMiscIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                          std::uint32_t request, std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(MISC_REQUESTS, request),
                    "doMiscIoctl", &serveMisc);
}

SyscallReturn doLoopIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                          std::uint32_t request, std::uint32_t argument) {
  // The loop table has no OWN row; serveMisc merely fills the parameter, and the same holds for
  // the raw table.
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(LOOP_REQUESTS, request),
                    "doLoopIoctl", &serveMisc);
}

SyscallReturn doRawIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                         std::uint32_t request, std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(RAW_REQUESTS, request),
                    "doRawIoctl", &serveMisc);
}
