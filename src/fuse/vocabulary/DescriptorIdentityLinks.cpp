/*
 * Points the replaceable fstat link at the host's fstat through a captureless lambda.
 */
#include "fuse/vocabulary/DescriptorIdentityLinks.h"

namespace SyscallLinks {

int (*fstat)(int, struct stat*) = [](int fd, struct stat* status) { return ::fstat(fd, status); };

}  // namespace SyscallLinks
