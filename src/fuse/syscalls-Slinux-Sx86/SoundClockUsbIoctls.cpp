// The sound, real-time-clock and USB families of ioctl: each request's i386 number becomes
// the host's, its argument an int, a record or the argument word as the request takes it.
#include <cerrno>
#include <cstdint>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"

namespace {

// How a request's argument reaches the host.
enum class Form {
  VALUE,        // the argument word unchanged
  ZERO,         // argument 0
  NO_CALL,      // success without a host call
  INT_IN_OUT,   // one int swapped in, and back on success
  INT_OUT,      // one int back on success
  INT_IN,       // one int swapped in
  RECORD_OUT,   // the host fills a record, converted back on success
  RECORD_IN,    // the subject's record converted for the host
  RECORD_BOTH,  // a record converted in, and back on success
};

struct DeviceRequest {
  std::uint32_t subject;
  std::uint32_t host;
  Form form;
  const I386Record* record;  // for the record forms
};

// OSS: the DSP, mixer and sequencer requests ('P', 'M' and 'Q' types; on a DSP descriptor
// the 'S', 'T' and 't' ones too, of which none is served).
const DeviceRequest SOUND_REQUESTS[] = {
    {0x5000, 0x20005000, Form::ZERO, nullptr},                             // SNDCTL_DSP_RESET
    {0x5001, 0x20005001, Form::ZERO, nullptr},                             // SNDCTL_DSP_SYNC
    {0x500E, 0, Form::NO_CALL, nullptr},                                   // SNDCTL_DSP_NONBLOCK
    {0xC0045002, 0xC0045002, Form::INT_IN_OUT, nullptr},                   // SNDCTL_DSP_SPEED
    {0xC0045003, 0xC0045003, Form::INT_IN_OUT, nullptr},                   // SNDCTL_DSP_STEREO
    {0xC0045004, 0xC0045004, Form::INT_IN_OUT, nullptr},                   // SNDCTL_DSP_GETBLKSIZE
    {0xC0045005, 0xC0045005, Form::INT_IN_OUT, nullptr},                   // SNDCTL_DSP_SETFMT
    {0xC0045006, 0xC0045006, Form::INT_IN_OUT, nullptr},                   // SNDCTL_DSP_CHANNELS
    {0xC004500A, 0xC004500A, Form::INT_IN_OUT, nullptr},                   // SNDCTL_DSP_SETFRAGMENT
    {0xC0044D04, 0xC0044D04, Form::INT_IN_OUT, nullptr},                   // SOUND_MIXER_WRITE_PCM
    {0x8004500B, 0x4004500B, Form::INT_OUT, nullptr},                      // SNDCTL_DSP_GETFMTS
    {0x8004500F, 0x4004500F, Form::INT_OUT, nullptr},                      // SNDCTL_DSP_GETCAPS
    {0x80045017, 0x40045017, Form::INT_OUT, nullptr},                      // SNDCTL_DSP_GETODELAY
    {0x80044D04, 0x40044D04, Form::INT_OUT, nullptr},                      // SOUND_MIXER_READ_PCM
    {0x80044DFE, 0x40044DFE, Form::INT_OUT, nullptr},                      // SOUND_MIXER_READ_DEVMASK
    {0x800C5012, 0x400C5012, Form::RECORD_OUT, &i386record::COUNT_INFO},      // SNDCTL_DSP_GETOPTR
    {0x8010500C, 0x4010500C, Form::RECORD_OUT, &i386record::AUDIO_BUF_INFO},  // SNDCTL_DSP_GETOSPACE
};

// The real-time clock: the interrupt switches take no argument, the periodic rate is the
// argument word itself.
const DeviceRequest CLOCK_REQUESTS[] = {
    {0x7001, 0x20007001, Form::VALUE, nullptr},  // RTC_AIE_ON
    {0x7002, 0x20007002, Form::VALUE, nullptr},  // RTC_AIE_OFF
    {0x7003, 0x20007003, Form::VALUE, nullptr},  // RTC_UIE_ON
    {0x7004, 0x20007004, Form::VALUE, nullptr},  // RTC_UIE_OFF
    {0x7005, 0x20007005, Form::VALUE, nullptr},  // RTC_PIE_ON
    {0x7006, 0x20007006, Form::VALUE, nullptr},  // RTC_PIE_OFF
    {0x700F, 0x2000700F, Form::VALUE, nullptr},  // RTC_WIE_ON
    {0x7010, 0x20007010, Form::VALUE, nullptr},  // RTC_WIE_OFF
    {0x4004700C, 0x8008700C, Form::VALUE, nullptr},                      // RTC_IRQP_SET
    {0x4024700A, 0x8024700A, Form::RECORD_IN, &i386record::RTC_TIME},    // RTC_SET_TIME
    {0x80247009, 0x40247009, Form::RECORD_OUT, &i386record::RTC_TIME},   // RTC_RD_TIME
};

// usbdevfs: the transfers' data pointers are widened and the bytes move at the subject's
// address, unconverted.
const DeviceRequest USB_REQUESTS[] = {
    {0xC0105500, 0xC0185500, Form::RECORD_BOTH, &i386record::USB_CONTROL_TRANSFER},  // USBDEVFS_CONTROL
    {0xC0105502, 0xC0185502, Form::RECORD_BOTH, &i386record::USB_BULK_TRANSFER},     // USBDEVFS_BULK
    {0x8004550F, 0x4004550F, Form::INT_IN, nullptr},                                 // USBDEVFS_CLAIMINTERFACE
    {0x80045510, 0x40045510, Form::INT_IN, nullptr},                                 // USBDEVFS_RELEASEINTERFACE
};

// Room for the largest host record of the tables (the control transfer's 24 bytes).
constexpr std::size_t HOST_RECORD_ROOM = 64;

long hostPointer(const void* record) { return reinterpret_cast<long>(record); }

SyscallReturn serve(ThreadContext* context, SyscallError error, int descriptor, const DeviceRequest& row,
                    std::uint32_t argument) {
  auto accessible = [&](std::uint32_t bytes, bool read, bool write) {
    return isSubjectExtentAccessible(context, argument, bytes, read, write);
  };
  switch (row.form) {
    case Form::VALUE:
      return hostIoctl(error, descriptor, row.host, argument);
    case Form::ZERO:
      return hostIoctl(error, descriptor, row.host, 0);
    case Form::NO_CALL:
      return 0;
    case Form::INT_IN_OUT:
    case Form::INT_OUT:
    case Form::INT_IN: {
      const bool in = row.form != Form::INT_OUT;
      const bool out = row.form != Form::INT_IN;
      if (!accessible(4, in, out)) return error.fail(EFAULT);
      std::int32_t value = in ? static_cast<std::int32_t>(getSubjectWord(argument)) : 0;
      const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostPointer(&value));
      if (out && !error.isSet()) putSubjectWord(argument, static_cast<std::uint32_t>(value));
      return result;
    }
    case Form::RECORD_OUT:
    case Form::RECORD_IN:
    case Form::RECORD_BOTH:
    default: {
      const bool in = row.form != Form::RECORD_OUT;
      const bool out = row.form != Form::RECORD_IN;
      if (!accessible(row.record->extent, in, out)) return error.fail(EFAULT);
      alignas(8) std::uint8_t record[HOST_RECORD_ROOM] = {};
      if (in) getI386Records(*row.record, argument, record);
      const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostPointer(record));
      if (out && !error.isSet()) putI386Records(*row.record, argument, record);
      return result;
    }
  }
}

template <std::size_t N>
SyscallReturn serveFamily(const DeviceRequest (&requests)[N], const char* familyName, ThreadContext* context,
                          SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                          std::uint32_t argument) {
  for (const DeviceRequest& row : requests) {
    if (row.subject == request) return serve(context, error, static_cast<int>(descriptor), row, argument);
  }
  return doUnimplementedIoctl(context, error, static_cast<int>(descriptor), request, static_cast<int>(argument),
                              familyName);
}

}  // namespace

SyscallReturn doSoundIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                           std::uint32_t request, std::uint32_t argument) {
  return serveFamily(SOUND_REQUESTS, "doSoundIoctl", context, error, descriptor, request, argument);
}

SyscallReturn doRTCIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                         std::uint32_t request, std::uint32_t argument) {
  return serveFamily(CLOCK_REQUESTS, "doRTCIoctl", context, error, descriptor, request, argument);
}

SyscallReturn doUsbIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                         std::uint32_t request, std::uint32_t argument) {
  return serveFamily(USB_REQUESTS, "doUsbIoctl", context, error, descriptor, request, argument);
}
