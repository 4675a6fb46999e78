#pragma once

#include <sys/syscall.h>

#include <initializer_list>

#include "fuse/syscalls-Slinux/SyscallLinks.h"

// The host socketcall operations, numbered as on every Linux.
enum SocketOperation {
  SOCKET_OP_SOCKET = 1,
  SOCKET_OP_BIND = 2,
  SOCKET_OP_CONNECT = 3,
  SOCKET_OP_LISTEN = 4,
  SOCKET_OP_ACCEPT = 5,
  SOCKET_OP_GETSOCKNAME = 6,
  SOCKET_OP_GETPEERNAME = 7,
  SOCKET_OP_SOCKETPAIR = 8,
  SOCKET_OP_SEND = 9,
  SOCKET_OP_RECV = 10,
  SOCKET_OP_SENDTO = 11,
  SOCKET_OP_RECVFROM = 12,
  SOCKET_OP_SHUTDOWN = 13,
  SOCKET_OP_SETSOCKOPT = 14,
  SOCKET_OP_GETSOCKOPT = 15,
  SOCKET_OP_SENDMSG = 16,
  SOCKET_OP_RECVMSG = 17,
  SOCKET_OP_ACCEPT4 = 18,
  SOCKET_OP_RECVMMSG = 19,
  SOCKET_OP_SENDMMSG = 20,
};

// One host socketcall through SyscallLinks::hostSocketcall: the operation's words in
// order, the rest of the six 0. Its failure sets the call's flag.
inline long hostSocketcall(ThreadContext* context, SyscallError error, int operation, bool interruptible,
                           std::initializer_list<long> words) {
  unsigned long block[6] = {};
  int i = 0;
  for (long word : words) block[i++] = static_cast<unsigned long>(word);
  return SyscallLinks::hostSocketcall(context, operation, block, interruptible, error.flag);
}

// Closes a host descriptor the subject is not given.
inline void hostClose(int fd) {
  int ignored = 0;
  SyscallLinks::directHostCall(SYS_close, fd, 0, 0, 0, 0, 0, &ignored);
}
