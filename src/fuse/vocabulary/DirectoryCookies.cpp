#include "fuse/vocabulary/DirectoryCookies.h"

namespace {

// Cookies stop short of 2^31, the first value a 32-bit off_t reads as negative.
constexpr std::size_t COOKIE_COUNT = 0x80000000u - DirectoryCookies::FIRST_COOKIE;

}  // namespace

std::uint32_t DirectoryCookies::cookieOf(std::int64_t position) {
  const auto found = cookies.find(position);
  if (found != cookies.end()) return found->second;
  // Beyond a billion positions of one directory the last cookie is shared: a seek to it
  // goes to the first position that had it.
  if (positions.size() == COOKIE_COUNT) return FIRST_COOKIE + static_cast<std::uint32_t>(COOKIE_COUNT - 1);
  const std::uint32_t cookie = FIRST_COOKIE + static_cast<std::uint32_t>(positions.size());
  positions.push_back(position);
  cookies.emplace(position, cookie);
  return cookie;
}

bool DirectoryCookies::positionOf(std::int64_t value, std::int64_t* position) const {
  if (value < FIRST_COOKIE || static_cast<std::uint64_t>(value - FIRST_COOKIE) >= positions.size()) return false;
  *position = positions[static_cast<std::size_t>(value - FIRST_COOKIE)];
  return true;
}
