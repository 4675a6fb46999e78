#pragma once

#include <cstddef>
#include <cstdint>

// The 64-bit PowerPC kernel's records of the NFS server's control call (nfsservctl), in
// host byte order. No C library header declares them.
namespace hostnfs {

constexpr std::size_t PATH_ROOM = 1025;
constexpr std::size_t HANDLE_ROOM = 128;
// The kernel reads its whole argument, whose largest form (an export) ends here.
constexpr std::size_t ARGUMENT_BYTES = 2088;

// The argument of the file-system lookup (NFSCTL_GETFS): the version, then the lookup's
// parameters at the union's 8-byte boundary: the server's address (a sockaddr whose port
// and address stay in network order), the path and the handle's largest size.
struct GetFsArgument {
  std::int32_t version;
  std::uint32_t unused;
  std::uint16_t family;
  std::uint8_t port[2];
  std::uint8_t address[4];
  std::uint8_t zero[8];
  char path[PATH_ROOM];
  std::int32_t maxLength;
  std::uint8_t room[ARGUMENT_BYTES - 1056];
};
static_assert(offsetof(GetFsArgument, family) == 8 && offsetof(GetFsArgument, path) == 24 &&
                  offsetof(GetFsArgument, maxLength) == 1052 && sizeof(GetFsArgument) == ARGUMENT_BYTES,
              "the kernel's nfsctl_arg with its nfsctl_fsparm");

// The lookup's answer: a knfsd file handle, its size and its bytes.
struct FileHandle {
  std::uint32_t size;
  std::uint8_t base[HANDLE_ROOM];
};
static_assert(sizeof(FileHandle) == 132, "the kernel's knfsd_fh");

// The call's version and the lookup's command.
constexpr std::int32_t NFSCTL_VERSION = 0x0201;
constexpr std::uint32_t NFSCTL_GETFS = 8;

}  // namespace hostnfs
