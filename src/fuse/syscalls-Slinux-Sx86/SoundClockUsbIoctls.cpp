// The sound, real-time-clock and USB families of ioctl: each request's i386 number becomes
// the host's, its argument an int, a record or the argument word as the request takes it.
#include <cstdint>

#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"

namespace {

// OSS: the DSP, mixer and sequencer requests ('P', 'M' and 'Q' types; on a DSP descriptor
// the 'S', 'T' and 't' ones too, of which none is served).
const IoctlRequest SOUND_REQUESTS[] = {
    {0x5000, 0x20005000, IoctlForm::ZERO, 0, nullptr},                                // SNDCTL_DSP_RESET
    {0x5001, 0x20005001, IoctlForm::ZERO, 0, nullptr},                                // SNDCTL_DSP_SYNC
    {0x500E, 0, IoctlForm::OWN, 0, nullptr},                                          // SNDCTL_DSP_NONBLOCK
    {0xC0045002, 0xC0045002, IoctlForm::WORD_BOTH, 0, nullptr},                       // SNDCTL_DSP_SPEED
    {0xC0045003, 0xC0045003, IoctlForm::WORD_BOTH, 0, nullptr},                       // SNDCTL_DSP_STEREO
    {0xC0045004, 0xC0045004, IoctlForm::WORD_BOTH, 0, nullptr},                       // SNDCTL_DSP_GETBLKSIZE
    {0xC0045005, 0xC0045005, IoctlForm::WORD_BOTH, 0, nullptr},                       // SNDCTL_DSP_SETFMT
    {0xC0045006, 0xC0045006, IoctlForm::WORD_BOTH, 0, nullptr},                       // SNDCTL_DSP_CHANNELS
    {0xC004500A, 0xC004500A, IoctlForm::WORD_BOTH, 0, nullptr},                       // SNDCTL_DSP_SETFRAGMENT
    {0xC0044D04, 0xC0044D04, IoctlForm::WORD_BOTH, 0, nullptr},                       // SOUND_MIXER_WRITE_PCM
    {0x8004500B, 0x4004500B, IoctlForm::WORDS_OUT, 4, nullptr},                       // SNDCTL_DSP_GETFMTS
    {0x8004500F, 0x4004500F, IoctlForm::WORDS_OUT, 4, nullptr},                       // SNDCTL_DSP_GETCAPS
    {0x80045017, 0x40045017, IoctlForm::WORDS_OUT, 4, nullptr},                       // SNDCTL_DSP_GETODELAY
    {0x80044D04, 0x40044D04, IoctlForm::WORDS_OUT, 4, nullptr},                       // SOUND_MIXER_READ_PCM
    {0x80044DFE, 0x40044DFE, IoctlForm::WORDS_OUT, 4, nullptr},                       // SOUND_MIXER_READ_DEVMASK
    {0x800C5012, 0x400C5012, IoctlForm::RECORD_OUT, 0, &i386record::COUNT_INFO},      // SNDCTL_DSP_GETOPTR
    {0x8010500C, 0x4010500C, IoctlForm::RECORD_OUT, 0, &i386record::AUDIO_BUF_INFO},  // SNDCTL_DSP_GETOSPACE
};

// The real-time clock: the interrupt switches take no argument, the periodic rate is the
// argument word itself.
const IoctlRequest CLOCK_REQUESTS[] = {
    {0x7001, 0x20007001, IoctlForm::VALUE, 0, nullptr},                         // RTC_AIE_ON
    {0x7002, 0x20007002, IoctlForm::VALUE, 0, nullptr},                         // RTC_AIE_OFF
    {0x7003, 0x20007003, IoctlForm::VALUE, 0, nullptr},                         // RTC_UIE_ON
    {0x7004, 0x20007004, IoctlForm::VALUE, 0, nullptr},                         // RTC_UIE_OFF
    {0x7005, 0x20007005, IoctlForm::VALUE, 0, nullptr},                         // RTC_PIE_ON
    {0x7006, 0x20007006, IoctlForm::VALUE, 0, nullptr},                         // RTC_PIE_OFF
    {0x700F, 0x2000700F, IoctlForm::VALUE, 0, nullptr},                         // RTC_WIE_ON
    {0x7010, 0x20007010, IoctlForm::VALUE, 0, nullptr},                         // RTC_WIE_OFF
    {0x4004700C, 0x8008700C, IoctlForm::VALUE, 0, nullptr},                     // RTC_IRQP_SET
    {0x4024700A, 0x8024700A, IoctlForm::RECORD_IN, 0, &i386record::RTC_TIME},   // RTC_SET_TIME
    {0x80247009, 0x40247009, IoctlForm::RECORD_OUT, 0, &i386record::RTC_TIME},  // RTC_RD_TIME
};

// usbdevfs: the transfers' data pointers are widened and the bytes move at the subject's
// address, unconverted.
const IoctlRequest USB_REQUESTS[] = {
    {0xC0105500, 0xC0185500, IoctlForm::RECORD_BOTH, 0, &i386record::USB_CONTROL_TRANSFER},  // USBDEVFS_CONTROL
    {0xC0105502, 0xC0185502, IoctlForm::RECORD_BOTH, 0, &i386record::USB_BULK_TRANSFER},     // USBDEVFS_BULK
    {0x8004550F, 0x4004550F, IoctlForm::WORD_IN, 0, nullptr},                                // USBDEVFS_CLAIMINTERFACE
    {0x80045510, 0x40045510, IoctlForm::WORD_IN, 0, nullptr},  // USBDEVFS_RELEASEINTERFACE
};

// The families' own rows (SNDCTL_DSP_NONBLOCK) succeed without a host call.
SyscallReturn serveNoCall(ThreadContext*, SyscallError, int, const IoctlRequest&, std::uint32_t) { return 0; }

}  // namespace

SyscallReturn doSoundIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                           std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(SOUND_REQUESTS, request),
                           "doSoundIoctl", &serveNoCall);
}

SyscallReturn doRTCIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                         std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(CLOCK_REQUESTS, request),
                           "doRTCIoctl", &serveNoCall);
}

SyscallReturn doUsbIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                         std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(USB_REQUESTS, request),
                           "doUsbIoctl", &serveNoCall);
}
