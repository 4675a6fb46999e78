/*
 * Identifies a datagram's sender by its kernel credentials and, on request, by the type field of
 * its security context. The pid from the credentials selects the /proc file, so they are extracted
 * first. The file is read through the replaceable pointer securityContextReader, whose negative
 * results tell a failed open from a failed read.
 */
#include "jxDaemon/common/linux26/DaemonCredentials.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errorManager/jx/common/Report.h"

namespace {

long readProcContext(pid_t pid, char* buffer, std::size_t size, int* error) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/attr/current", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  ssize_t length;
  do {
    length = read(fd, buffer, size);
  } while (length < 0 && errno == EINTR);
  *error = errno;
  // errno is saved before this call, since close may change it.
  close(fd);
  return length < 0 ? -2 : static_cast<long>(length);
}

}  // namespace

long (*securityContextReader)(pid_t pid, char* buffer, std::size_t size, int* error) = readProcContext;

DaemonCredentials::DaemonCredentials() : securityType{} { pid = 0; }

void readSecurityType(pid_t pid, char* securityType) {
  securityType[0] = '\0';
  // One byte more than the reader may fill, so the terminator below fits even after a full 64-byte
  // read.
  char context[DaemonCredentials::SECURITY_TYPE_SIZE + 1];
  int error = 0;
  long length = securityContextReader(pid, context, DaemonCredentials::SECURITY_TYPE_SIZE, &error);
  if (length == -1) {
    reportLogRecord("Failed to open /proc/%d/attr/current. This will disable the SBC", static_cast<int>(pid));
    return;
  }
  if (length < 0) {
    // EINVAL becomes "na", EPERM leaves the type empty without a log record, and other errors are
    // logged.
    if (error == EINVAL) {
      std::strcpy(securityType, "na");
    } else if (error != EPERM) {
      reportLogRecord("Failed to read /proc/%d/attr/current (errno %d)", static_cast<int>(pid), error);
    }
    return;
  }
  context[length] = '\0';
  // user:role:type:level - the type is the third field.
  const char* field = context;
  // Steps past two colons: "system_u:system_r:init_t:s0" leaves field at "init_t:s0", and the cut
  // at the next colon or newline gives "init_t".
  for (int colons = 0; colons < 2; ++colons) {
    field = std::strchr(field, ':');
    if (field == nullptr) return;
    ++field;
  }
  std::size_t fieldLength = std::strcspn(field, ":\n");
  if (fieldLength > DaemonCredentials::SECURITY_TYPE_SIZE - 1) fieldLength = DaemonCredentials::SECURITY_TYPE_SIZE - 1;
  std::memcpy(securityType, field, fieldLength);
  securityType[fieldLength] = '\0';
}

bool DaemonCredentials::initialiseFromMsgHdr(const msghdr* message, bool readType) {
  // On failure the earlier ids and security type stay untouched. A type that cannot be read does
  // not make the result false.
  if (!getCredentialsFromMsgHdr(this, message)) return false;
  if (readType) readSecurityType(pid, securityType);
  return true;
}
