#pragma once

#include <scsi/sg.h>
#include <sys/uio.h>

#include <cstdint>
#include <vector>

class ThreadContext;

// The storage families of ioctl (doScsiIoctl, doCdromIoctl, doMagTapeIoctl) are declared
// with the other families (IoctlDispatch.h). Their one converter of their own:

// The host's SCSI generic request from the i386 one at address, which the caller has
// checked. A scattering request (iovec_count not 0) gets a host vector of its entries in
// vector, each length zero-extended and each base reached where its page lives, and the
// host request's data pointer names it: the vector must be readable over its whole extent,
// else EFAULT and the host request is not to be made. Answers 0 or EFAULT.
int getSgIoHdr(ThreadContext* context, struct sg_io_hdr* host, std::uint32_t address,
               std::vector<struct iovec>* vector);
