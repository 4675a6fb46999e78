#include "fuse/common/TranslatorDescriptors.h"

#include "errorManager/jx/common/LogFileHandler.h"
#include "utilities/common/DescriptorPlacement.h"

void vacateTranslatorDescriptor(int fd) {
  if (fd < 0 || fd != logFileHandler.fd || !logFileHandler.opened) return;
  logFileHandler.fd = vacateFileDescriptor(fd);
}
