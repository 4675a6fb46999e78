// IP options, in the IP_OPTIONS socket option and in the IP_RETOPTS and IP_OPTIONS control
// messages: the same bytes for the subject and the host (every option is bytes), walked
// option by option so that one this system does not know is seen in the log.
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

namespace {

constexpr std::uint8_t END_OF_LIST = 0;
constexpr std::uint8_t NO_OPERATION = 1;
// Record route, timestamp, loose and strict source route, router alert.
constexpr std::uint8_t KNOWN_OPTIONS[] = {7, 68, 131, 137, 148};

bool isKnownOption(std::uint8_t option) {
  for (std::uint8_t known : KNOWN_OPTIONS) {
    if (known == option) return true;
  }
  return false;
}

void copyIPOptions(unsigned char* to, const unsigned char* from, std::uint32_t length) {
  std::memcpy(to, from, length);
  std::uint32_t at = 0;
  while (at < length) {
    const std::uint8_t option = from[at];
    if (option == END_OF_LIST || option == NO_OPERATION) {
      ++at;
      continue;
    }
    if (!isKnownOption(option)) reportLogRecord("Unknown case '0x%x' - assuming simple byte copy", option);
    // An option without its length byte, or whose length byte is 0, ends the walk: what
    // follows is copied as it is.
    if (at + 1 >= length || from[at + 1] == 0) break;
    at += from[at + 1];
  }
}

}  // namespace

void SocketFileDescriptor::getIPOptionData(unsigned char* host, const std::uint8_t* subject, std::uint32_t length) {
  copyIPOptions(host, subject, length);
}

void SocketFileDescriptor::putIPOptionData(std::uint8_t* subject, const unsigned char* host, std::uint32_t length) {
  copyIPOptions(subject, host, length);
}
