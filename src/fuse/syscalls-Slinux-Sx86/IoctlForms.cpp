// The argument forms the device families of ioctl share.
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"

namespace {

// How many subject bytes a row reads or writes.
std::uint32_t subjectBytes(const IoctlRequest& row) {
  // LONG_OUT counts 4 bytes although the host long has 8, since its low half alone goes back. For
  // the record forms the size comes from the record's description, and row.bytes is not consulted.
  switch (row.form) {
    case IoctlForm::WORD_IN:
    case IoctlForm::WORD_BOTH:
    case IoctlForm::LONG_OUT:
      return 4;
    case IoctlForm::DOUBLE_OUT:
      return 8;
    case IoctlForm::RECORD_OUT:
    case IoctlForm::RECORD_IN:
    case IoctlForm::RECORD_BOTH:
      return row.record->extent;
    default:
      return row.bytes;
  }
}

// These must match the input switch of serveIoctlForm: a form converted there but absent here
// would have its extent checked without read access.
bool reads(IoctlForm form) {
  return form == IoctlForm::WORD_IN || form == IoctlForm::WORD_BOTH || form == IoctlForm::BYTES_IN ||
         form == IoctlForm::HALVES_IN ||
         form == IoctlForm::RECORD_IN || form == IoctlForm::RECORD_BOTH;
}

// The counterpart for the write-back switch. WORD_BOTH and RECORD_BOTH stand in both lists, so
// their extent must be readable and writable before the host call is made.
bool writes(IoctlForm form) {
  return form == IoctlForm::WORDS_OUT || form == IoctlForm::WORD_BOTH || form == IoctlForm::LONG_OUT ||
         form == IoctlForm::DOUBLE_OUT || form == IoctlForm::BYTES_OUT || form == IoctlForm::HALVES_OUT ||
         form == IoctlForm::RECORD_OUT ||
         form == IoctlForm::RECORD_BOTH;
}

}  // namespace

void getSubjectHalves(std::uint32_t address, std::uint16_t* host, std::uint32_t count) {
  std::uint8_t image[256];
  for (std::uint32_t done = 0; done < count;) {
    // The image holds 128 entries, so a longer run moves in steps: 300 entries go as 128, 128 and
    // 44. A count of 0 skips the loop and touches no subject memory.
    const std::uint32_t step = std::min<std::uint32_t>(count - done, sizeof image / 2);
    copyFromSubject(image, address + 2 * done, 2 * step);
    for (std::uint32_t i = 0; i < step; ++i) host[done + i] = i386HalfWordAt(image + 2 * i);
    done += step;
  }
}

void putSubjectHalves(std::uint32_t address, const std::uint16_t* host, std::uint32_t count) {
  std::uint8_t image[256];
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t step = std::min<std::uint32_t>(count - done, sizeof image / 2);
    for (std::uint32_t i = 0; i < step; ++i) putI386HalfWordAt(image + 2 * i, host[done + i]);
    // Entries are converted into the image first, then stored as one block at byte offset 2 *
    // done; after 128 entries the next block starts 256 bytes in.
    copyToSubject(address + 2 * done, image, 2 * step);
    done += step;
  }
}

SyscallReturn serveIoctlForm(ThreadContext* context, SyscallError error, int descriptor, const IoctlRequest& row,
                             std::uint32_t argument) {
  // VALUE and ZERO use no subject memory, so they must leave before the extent check, which would
  // take the argument for an address.
  if (row.form == IoctlForm::VALUE) return hostIoctl(error, descriptor, row.host, argument);
  if (row.form == IoctlForm::ZERO) return hostIoctl(error, descriptor, row.host, 0);
  const std::uint32_t bytes = subjectBytes(row);
  if (!isSubjectExtentAccessible(context, argument, bytes, reads(row.form), writes(row.form)))
    return error.fail(EFAULT);
  // A table row's bytes and its host record must fit in IOCTL_HOST_RECORD_BYTES, as the copies
  // below rely on it. The alignment suits the host structures laid over the buffer.
  alignas(16) std::uint8_t host[IOCTL_HOST_RECORD_BYTES];
  // Bytes that the host call leaves unwritten then go back to the subject as zero instead of old
  // stack contents.
  std::memset(host, 0, sizeof host);
  switch (row.form) {
    case IoctlForm::WORD_IN:
    case IoctlForm::WORD_BOTH: {
      std::uint32_t value = getSubjectWord(argument);
      std::memcpy(host, &value, sizeof value);
      break;
    }
    case IoctlForm::BYTES_IN:
      copyFromSubject(host, argument, bytes);
      break;
    case IoctlForm::HALVES_IN: {
      // The entries are swapped in a properly typed array and then copied as bytes into the host
      // record; 6 bytes make 3 entries.
      std::uint16_t halves[IOCTL_HOST_RECORD_BYTES / 2];
      getSubjectHalves(argument, halves, bytes / 2);
      std::memcpy(host, halves, bytes);
      break;
    }
    case IoctlForm::RECORD_IN:
    case IoctlForm::RECORD_BOTH:
      getI386Records(*row.record, argument, host);
      break;
    default:
      break;
  }
  const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostArgument(host));
  // A failed host call leaves the subject's memory as it was, also for the forms that go both
  // ways.
  if (error.isSet()) return result;
  switch (row.form) {
    case IoctlForm::WORDS_OUT: {
      std::uint32_t words[IOCTL_HOST_RECORD_BYTES / 4];
      std::memcpy(words, host, bytes);
      putSubjectWords(argument, words, bytes / 4);
      break;
    }
    case IoctlForm::WORD_BOTH: {
      std::uint32_t value;
      std::memcpy(&value, host, sizeof value);
      putSubjectWord(argument, value);
      break;
    }
    case IoctlForm::LONG_OUT: {
      std::uint64_t value;
      std::memcpy(&value, host, sizeof value);
      // Narrowing the value, not copying its first 4 bytes, picks the low half whatever the host's
      // byte order: 0x100000005 goes back as 5.
      putSubjectWord(argument, static_cast<std::uint32_t>(value));
      break;
    }
    case IoctlForm::DOUBLE_OUT: {
      std::uint64_t value;
      std::memcpy(&value, host, sizeof value);
      std::uint8_t image[8];
      putI386DoubleWordAt(image, value);
      copyToSubject(argument, image, sizeof image);
      break;
    }
    case IoctlForm::BYTES_OUT:
      copyToSubject(argument, host, bytes);
      break;
    case IoctlForm::HALVES_OUT: {
      std::uint16_t halves[IOCTL_HOST_RECORD_BYTES / 2];
      std::memcpy(halves, host, bytes);
      putSubjectHalves(argument, halves, bytes / 2);
      break;
    }
    case IoctlForm::RECORD_OUT:
    case IoctlForm::RECORD_BOTH:
      // The same description that gave the checked extent drives the conversion, so the store
      // stays within what was checked.
      putI386Records(*row.record, argument, host);
      break;
    default:
      break;
  }
  return result;
}

SyscallReturn serveIoctlRequest(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                std::uint32_t request, std::uint32_t argument, const IoctlRequest* row,
                                const char* family, IoctlOwnForm own) {
  const int fd = static_cast<int>(descriptor);
  // The null test comes first because both branches below read the row. The i386 request number is
  // needed just for this answer; a served row carries its own host number.
  if (row == nullptr) return doUnimplementedIoctl(context, error, fd, request, static_cast<int>(argument), family);
  if (row->form == IoctlForm::OWN) return own(context, error, fd, *row, argument);
  return serveIoctlForm(context, error, fd, *row, argument);
}
