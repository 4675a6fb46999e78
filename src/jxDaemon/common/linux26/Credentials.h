#pragma once

#include <sys/socket.h>

#include <cstdint>

// The sender's identity as the kernel passes it with an AF_UNIX datagram, and the
// routines that put it into and take it out of a datagram's control data.
struct Credentials {
  std::uint32_t uid;  // effective user id
  std::uint32_t gid;  // effective group id
  std::int32_t pid;

  // The effective ids of this process; pid is left as it is.
  Credentials();
};

static_assert(sizeof(Credentials) == 12, "Credentials is three 32-bit words");

// Control-buffer space of one credentials message (a 16-byte header and the 12-byte ucred).
constexpr unsigned int CREDENTIALS_CONTROL_LENGTH = 28;
constexpr unsigned int CREDENTIALS_CONTROL_SPACE = 32;
// Control-buffer space of one descriptor passed as SCM_RIGHTS.
constexpr unsigned int DESCRIPTOR_CONTROL_LENGTH = 20;
constexpr unsigned int DESCRIPTOR_CONTROL_SPACE = 24;
// A control buffer that holds both.
constexpr unsigned int JX_CONTROL_BUFFER_SIZE = CREDENTIALS_CONTROL_SPACE + DESCRIPTOR_CONTROL_SPACE;

unsigned int controlSpaceForCredentials();

// Fills the credentials message at `slot` with this process's raw pid (the system call,
// not a cached value), effective uid and effective gid. With `advance` returns the next
// free slot of the message's control buffer (null when another header would not fit);
// without it returns `slot`.
cmsghdr* addCredentialsMessage(msghdr* message, cmsghdr* slot, bool advance);

// Asks the kernel to attach the sender's credentials to every datagram received on
// `socket`.
bool enableCredentialPassing(int socket);

// Copies pid, uid and gid of the first credentials message of a received datagram.
// False when there is no control buffer, it is shorter than one header, it holds no
// credentials message, or a control message is malformed.
bool getCredentialsFromMsgHdr(Credentials* credentials, const msghdr* message);
