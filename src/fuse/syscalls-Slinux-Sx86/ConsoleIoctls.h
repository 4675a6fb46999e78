#pragma once

#include <linux/kd.h>

#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The console families of ioctl (doVtIoctl, doKdIoctl, doFrameBufferIoctl, doEventIoctl)
// are declared with the other families (IoctlDispatch.h). Their workers:

// A font operation whose record the caller has converted into host (its data pointer
// taken aside as data): a set copies the font's bytes in from data (width 1 to 32, height
// at most 32, at most 512 characters, else EINVAL), a get copies back the size the host
// reports; any other operation is logged and refused. The caller writes the numbers back
// when the error flag stays clear.
SyscallReturn doKdFontOpIoctl(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                              std::uint32_t argument, struct console_font_op* host, std::uint32_t data);

// One bit array of an input device: length subject bytes at buffer, of the event type
// number (0x19 the LEDs' state, 0x20 onwards EVIOCGBIT of type number - 0x20). The host's
// 64-bit words become i386 bytes (bit k in byte k / 8); the subject gets, and has as the
// answer, the bytes an i386 kernel writes: the array in 32-bit words, at most length and at
// most what the host wrote.
SyscallReturn doEventBitsIoctl(SyscallError error, ThreadContext* context, int descriptor, std::uint32_t length,
                               std::uint32_t number, std::uint32_t buffer);
