#pragma once

#include <cstdint>
#include <ctime>

// A wait of the given milliseconds (not negative) as the timed waits and ppoll take it.
inline timespec waitTimeOf(std::int64_t milliseconds) {
  return timespec{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
}
