#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace daemontest {

// A request the daemon refuses with an error reply, and the reply's type.
struct ErrorReplyCase {
  std::uint32_t apiVersion;
  std::uint32_t service;
  std::int32_t code;  // -3 wrong API version, -2 unavailable service, -1 unknown request
};

// The requests both the in-process and the end-to-end daemon tests send.
inline constexpr ErrorReplyCase errorReplyCases[] = {
    {3, 1, -3}, {3, 5, -3}, {5, 1000, -3}, {4, 0, -2},    {4, 2, -2},
    {4, 3, -2}, {4, 6, -2}, {4, 7, -1},    {4, 2000, -1},
};

// The log line the daemon writes for a case, the request coming from process sender with
// request type.
inline std::string errorReplyLogLine(const ErrorReplyCase& row, pid_t sender, std::uint32_t type) {
  switch (row.code) {
    case -3:
      return "handleMessage incorrect API from " + std::to_string(sender) + "\n";
    case -2:
      return "Request for unavailable service " + std::to_string(row.service) + "\n";
    default:
      return "handleMessage unknown request " + std::to_string(row.service) + " " + std::to_string(type) + "\n";
  }
}

}  // namespace daemontest
