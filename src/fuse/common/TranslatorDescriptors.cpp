#include "fuse/common/TranslatorDescriptors.h"

#include "errorManager/jx/common/LogFileHandler.h"
#include "utilities/common/DescriptorPlacement.h"

// Weak: the process start's program examination brings the same routine, which takes its
// place once it is there.
__attribute__((weak)) void vacateTranslatorDescriptor(int fd) {
  if (fd < 0 || fd != logFileHandler.fd || !logFileHandler.opened) return;
  logFileHandler.fd = vacateFileDescriptor(fd);
}
