#pragma once

#include <cstdint>

// One line of an account file, parsed. `line` is the record's own copy of the line (its
// newline included when it has one); the field pointers point into it, its separators
// overwritten with NUL bytes. A line beginning with "+" or "-" is an NIS record (valid, no
// fields read). A record is valid when the line has exactly the format's fields, its
// required fields are not empty and a newline ends it.
struct AccountEntry {
  char* line = nullptr;
  char* name = nullptr;
  std::uint8_t nis = 0;
  std::uint8_t valid = 0;
  std::uint8_t fromHost = 0;
};

// name:password:uid:gid:gecos:home:shell (gecos and shell may be empty).
struct PasswdEntry : AccountEntry {
  char* password = nullptr;
  std::int32_t uid = 0;
  std::int32_t gid = 0;
  char* gecos = nullptr;
  char* home = nullptr;
  char* shell = nullptr;
};

// name:password:gid:members (password and members may be empty).
struct GroupEntry : AccountEntry {
  char* password = nullptr;
  std::int32_t gid = 0;
  char* members = nullptr;
};

// name:password:lastchange:min:max:warn:inactive:expire:reserved (name and password
// required).
struct ShadowEntry : AccountEntry {
  char* password = nullptr;
  std::int32_t days[6] = {};
  char* reserved = nullptr;
};

// name:password:administrators:members (only the name required).
struct GroupShadowEntry : AccountEntry {
  char* password = nullptr;
  char* administrators = nullptr;
  char* members = nullptr;
};
