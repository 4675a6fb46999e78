#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

// Directory positions as a 32-bit subject can hold them. A host file system may hand a
// 64-bit process positions beyond 31 bits (ext4 gives hash values), which an i386 program
// cannot keep in its off_t or its telldir value. Each such position reaches the subject as
// a cookie of the open directory: one position always gets the same cookie, cookies count
// up from FIRST_COOKIE, and positions up to LARGEST_PLAIN_POSITION pass unchanged. A seek
// to an issued cookie goes to the position it stands for. The cookies belong to the
// directory's descriptor entry and live as long as it.
class DirectoryCookies {
 public:
  static constexpr std::int64_t LARGEST_PLAIN_POSITION = 0x7FFFFFFF;
  static constexpr std::uint32_t FIRST_COOKIE = 0x40000000;

  // The cookie of a host position (a new one the first time it is seen).
  std::uint32_t cookieOf(std::int64_t position);
  // Whether value is an issued cookie; the position it stands for in *position.
  bool positionOf(std::int64_t value, std::int64_t* position) const;
  // How many cookies were issued.
  std::size_t count() const { return positions.size(); }

 private:
  std::unordered_map<std::int64_t, std::uint32_t> cookies;
  std::vector<std::int64_t> positions;  // index: cookie - FIRST_COOKIE
};
