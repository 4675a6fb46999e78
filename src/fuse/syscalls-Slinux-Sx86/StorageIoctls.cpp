// The storage families of ioctl: SCSI generic pass-through and the SCSI requests, CD-ROM
// drives and magnetic tapes.
#include "fuse/syscalls-Slinux-Sx86/StorageIoctls.h"

#include <cerrno>
#include <cstring>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace {

// The families' own forms.
enum Own : std::uint32_t { SG_IO_REQUEST, PROBE_HOST };

// The host buffer of the host adapter's name: the kernel writes at most this much.
constexpr std::uint32_t PROBE_HOST_BYTES = 4096;

// In the OWN rows the fourth column isn't a byte count but an Own value, which serveOwn reads to
// choose the handler. These numbers carry no direction or size bits, so the i386 and host columns
// are equal.
const IoctlRequest SCSI_REQUESTS[] = {
    {0x2285, 0x2285, IoctlForm::OWN, SG_IO_REQUEST, nullptr},                // SG_IO
    {0x5382, 0x5382, IoctlForm::WORDS_OUT, 8, nullptr},                      // SCSI_IOCTL_GET_IDLUN
    {0x5385, 0x5385, IoctlForm::OWN, PROBE_HOST, nullptr},                   // SCSI_IOCTL_PROBE_HOST
    {0x5386, 0x5386, IoctlForm::WORDS_OUT, 4, nullptr},                      // SCSI_IOCTL_GET_BUS_NUMBER
    {0x5387, 0x5387, IoctlForm::BYTES_OUT, 20, nullptr},                     // SCSI_IOCTL_GET_PCI
};

// CDROMREADTOCHDR hands over two single bytes, so no byte order has to be changed. No row here has
// the form OWN.
const IoctlRequest CDROM_REQUESTS[] = {
    {0x5305, 0x5305, IoctlForm::BYTES_OUT, 2, nullptr},  // CDROMREADTOCHDR: the first and last track
    {0x5309, 0x5309, IoctlForm::ZERO, 0, nullptr},       // CDROMEJECT
    {0x530A, 0x530A, IoctlForm::VALUE, 0, nullptr},      // CDROMVOLCTRL: four bytes alike on both sides
    {0x530F, 0x530F, IoctlForm::VALUE, 0, nullptr},      // CDROMEJECT_SW
    {0x5319, 0x5319, IoctlForm::ZERO, 0, nullptr},       // CDROMCLOSETRAY
    {0x5331, 0x5331, IoctlForm::VALUE, 0, nullptr},      // CDROM_GET_CAPABILITY
};

// Unlike the SCSI and CD-ROM numbers, these encode a direction and a record size, so the two
// columns differ. MTIOCGET is 0x801C6D02 for i386, with size 0x1C (28 bytes), and 0x40306D02 for
// the host, with size 0x30 (48 bytes), as the host's long fields are wider.
const IoctlRequest TAPE_REQUESTS[] = {
    {0x40086D01, 0x80086D01, IoctlForm::RECORD_IN, 0, &i386record::MTOP},   // MTIOCTOP
    {0x801C6D02, 0x40306D02, IoctlForm::RECORD_OUT, 0, &i386record::MTGET},  // MTIOCGET
    {0x80046D03, 0x40086D03, IoctlForm::RECORD_OUT, 0, &i386record::MTPOS},  // MTIOCPOS
};

SyscallReturn serveSgIo(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                        std::uint32_t argument) {
  // The header must be writable as well as readable, because the results go back into the same
  // record. getSgIoHdr relies on this check having been made.
  if (!isSubjectExtentAccessible(context, argument, i386record::SG_IO_HDR.extent, true, true))
    return error.fail(EFAULT);
  struct sg_io_hdr request;
  // Must outlive the host call: for a scattering request, request.dxferp points into this vector's
  // storage.
  std::vector<struct iovec> vector;
  const int fault = getSgIoHdr(context, &request, argument, &vector);
  if (fault != 0) return error.fail(fault);
  const SyscallReturn result = hostIoctl(error, descriptor, host, hostArgument(&request));
  // The results go back through their own table, not the one used for reading, since
  // request.dxferp may by now hold the address of the host vector. A failed call leaves the
  // subject's record as it was.
  if (!error.isSet()) putI386Records(i386record::SG_IO_RESULT, argument, &request);
  return result;
}

// The host adapter's name: the subject's first word gives the room, at most 4096 bytes.
SyscallReturn serveProbeHost(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                             std::uint32_t argument) {
  // The first word is both input and output: it gives the room and is then overwritten by the
  // name.
  if (!isSubjectExtentAccessible(context, argument, 4, true, true)) return error.fail(EFAULT);
  std::uint32_t length = getSubjectWord(argument);
  // Limits the room to the host buffer: 100 stays 100, while 5000 becomes 4096.
  if (length > PROBE_HOST_BYTES - 1) length = PROBE_HOST_BYTES;
  if (!isSubjectExtentAccessible(context, argument, length, false, true)) return error.fail(EFAULT);
  std::vector<std::uint8_t> name(PROBE_HOST_BYTES, 0);
  // The room goes in front in host byte order, where the kernel expects it. The kernel then writes
  // the name over it.
  std::memcpy(name.data(), &length, sizeof length);
  const SyscallReturn result = hostIoctl(error, descriptor, host, hostArgument(name.data()));
  // Copies the whole room, not just the name: with a room of 64, 64 bytes are written, the zeros
  // after a shorter name included.
  if (!error.isSet()) copyToSubject(argument, name.data(), length);
  return result;
}

// Any OWN row other than SG_IO_REQUEST ends in serveProbeHost, so a third Own value needs a branch
// of its own here.
SyscallReturn serveOwn(ThreadContext* context, SyscallError error, int descriptor, const IoctlRequest& row,
                       std::uint32_t argument) {
  if (row.bytes == SG_IO_REQUEST) return serveSgIo(context, error, descriptor, row.host, argument);
  return serveProbeHost(context, error, descriptor, row.host, argument);
}

}  // namespace

int getSgIoHdr(ThreadContext* context, struct sg_io_hdr* host, std::uint32_t address,
               std::vector<struct iovec>* vector) {
  getI386Records(i386record::SG_IO_HDR, address, host);
  if (host->iovec_count == 0) return 0;
  // Offset 16 is the data pointer of the i386 header. It is read again as a 32-bit subject
  // address, the form in which the entry list is checked and converted.
  const std::uint32_t entries = getSubjectWord(address + 16);
  // The count is a 16-bit field, so with 8-byte i386 entries the product is at most 524280 and
  // can't overflow.
  const std::uint32_t bytes = host->iovec_count * i386record::SG_IOVEC.extent;
  if (!isSubjectExtentAccessible(context, entries, bytes, true, false)) return EFAULT;
  // Sized before the conversion writes into it, and not resized afterwards, because dxferp will
  // point at its storage.
  vector->assign(host->iovec_count, iovec{});
  getI386Records(i386record::SG_IOVEC, entries, vector->data(), host->iovec_count);
  // Each base where its page lives; a base on no page stays as it is, for the host to fault.
  for (struct iovec& entry : *vector) {
    const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry.iov_base));
    const AddressSpaceID space = getAddressSpaceIDOfPage(base);
    if (space == NO_ADDRESS_SPACE) continue;
    // The space's ID becomes the upper 32 bits of the host address: base 0x08001000 in space 2
    // gives 0x208001000.
    entry.iov_base = reinterpret_cast<void*>(static_cast<std::uintptr_t>(base) | static_cast<std::uintptr_t>(space) << 32);
  }
  host->dxferp = vector->data();
  return 0;
}

// The three family functions differ only in the table searched and the name passed along. The row
// found decides how the argument is converted.
SyscallReturn doScsiIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                          std::uint32_t request, std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(SCSI_REQUESTS, request),
                     "doScsiIoctl", &serveOwn);
}

SyscallReturn doCdromIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                           std::uint32_t request, std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(CDROM_REQUESTS, request),
                     "doCdromIoctl", &serveOwn);
}

SyscallReturn doMagTapeIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                             std::uint32_t request, std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(TAPE_REQUESTS, request),
                     "doMagTapeIoctl", &serveOwn);
}
