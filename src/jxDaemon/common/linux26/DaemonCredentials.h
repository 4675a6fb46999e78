#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

#include "jxDaemon/common/linux26/Credentials.h"

// The daemon's record of a datagram's sender: the kernel's credentials and the sender's
// security type, read from "/proc/<pid>/attr/current".
struct DaemonCredentials : Credentials {
  static constexpr std::size_t SECURITY_TYPE_SIZE = 64;
  char securityType[SECURITY_TYPE_SIZE];  // terminated; empty when none could be read

  // The daemon's effective ids, pid 0, no security type.
  DaemonCredentials();

  // Takes pid, uid and gid from the first SCM_CREDENTIALS message of a received
  // datagram; false when there is none. With readSecurityType the sender's security type
  // is read afresh; otherwise it keeps what it held.
  bool initialiseFromMsgHdr(const msghdr* message, bool readSecurityType);
};

// Reads the security type of process pid into securityType (SECURITY_TYPE_SIZE bytes):
// the third colon-separated field of its security context, cut to 63 characters; "na"
// when the kernel has no security module (EINVAL); empty when the context has fewer than
// three fields, when reading it is not permitted, or when it cannot be read at all.
void readSecurityType(pid_t pid, char* securityType);

// Seam for tests: reads at most size bytes of the security context of pid into buffer.
// Returns the number of bytes read; -1 with *error set when the file cannot be opened;
// -2 with *error set when the read fails.
extern long (*securityContextReader)(pid_t pid, char* buffer, std::size_t size, int* error);
