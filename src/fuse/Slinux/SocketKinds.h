#pragma once

#include <cstddef>
#include <cstdint>

// The socket kinds: a socket descriptor's FileDescriptorType records its domain, type and
// protocol in one number.

// One row: ANY_VALUE stands for every type or protocol.
struct SocketKindRow {
  std::int32_t kind;
  int domain;
  int type;
  int protocol;
};
constexpr int ANY_VALUE = -1;

extern const SocketKindRow socketKindTable[];
extern const std::size_t SOCKET_KIND_ROWS;

// The kind of a socket of (domain, type, protocol), SOCK_NONBLOCK and SOCK_CLOEXEC left
// out of the type; -1 (FDT_INVALID) when no row matches. The protocol of an AF_PACKET
// socket is the one the host sees.
std::int32_t socketKindOf(int domain, int type, int protocol);

// Whether a kind is one of the table's.
bool isSocketKind(std::int32_t kind);
