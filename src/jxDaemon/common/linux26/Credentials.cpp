/*
 * Puts the process's identity into outgoing control data and takes a sender's identity out of
 * received control data. A sender has addCredentialsMessage fill a cmsghdr slot, and a receiver
 * turns on SO_PASSCRED before getCredentialsFromMsgHdr can expect to find one. The routines share
 * no state.
 */
#include "jxDaemon/common/linux26/Credentials.h"

#include <unistd.h>

#include <cstring>

#include "utilities/Tlinux/HostKernelCalls.h"

// The header's literal sizes assume a 16-byte cmsghdr and 8-byte alignment: 16 + 12 = 28 rounds up
// to 32, and 16 + 4 = 20 to 24. Another layout stops the build here.
static_assert(CMSG_LEN(sizeof(ucred)) == CREDENTIALS_CONTROL_LENGTH);
static_assert(CMSG_SPACE(sizeof(ucred)) == CREDENTIALS_CONTROL_SPACE);
static_assert(CMSG_LEN(sizeof(int)) == DESCRIPTOR_CONTROL_LENGTH);
static_assert(CMSG_SPACE(sizeof(int)) == DESCRIPTOR_CONTROL_SPACE);

Credentials::Credentials() : uid(geteuid()), gid(getegid()) {}

unsigned int controlSpaceForCredentials() { return CREDENTIALS_CONTROL_SPACE; }

cmsghdr* addCredentialsMessage(msghdr* message, cmsghdr* slot, bool advance) {
  ucred credentials;
  credentials.pid = static_cast<pid_t>(hostProcessId());
  credentials.uid = geteuid();
  credentials.gid = getegid();
  slot->cmsg_level = SOL_SOCKET;
  slot->cmsg_type = SCM_CREDENTIALS;
  slot->cmsg_len = CMSG_LEN(sizeof credentials);
  std::memcpy(CMSG_DATA(slot), &credentials, sizeof credentials);
  if (!advance) return slot;
  // Steps by the cmsg_len set above, so that must be filled in first, and msg_controllen must
  // already span the whole buffer.
  return CMSG_NXTHDR(message, slot);
}

bool enableCredentialPassing(int socket) {
  int on = 1;
  return setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

bool getCredentialsFromMsgHdr(Credentials* credentials, const msghdr* message) {
  if (message->msg_control == nullptr || message->msg_controllen < sizeof(cmsghdr)) return false;
  const unsigned char* buffer = static_cast<const unsigned char*>(message->msg_control);
  const std::size_t length = message->msg_controllen;
  std::size_t offset = 0;
  while (offset + sizeof(cmsghdr) <= length) {
    const cmsghdr* control = reinterpret_cast<const cmsghdr*>(buffer + offset);
    // A cmsg_len of 0 would leave offset where it is and loop for ever. The subtraction cannot
    // wrap, because the loop condition keeps offset below length.
    if (control->cmsg_len < sizeof(cmsghdr) || control->cmsg_len > length - offset) return false;
    if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_CREDENTIALS) {
      if (control->cmsg_len < CMSG_LEN(sizeof(ucred))) return false;
      ucred received;
      std::memcpy(&received, CMSG_DATA(control), sizeof received);
      credentials->pid = received.pid;
      credentials->uid = received.uid;
      credentials->gid = received.gid;
      return true;
    }
    offset += CMSG_ALIGN(control->cmsg_len);
  }
  return false;
}
