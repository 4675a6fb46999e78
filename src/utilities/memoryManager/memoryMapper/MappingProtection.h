#pragma once

// What a committed mapping allows and how it is held: read, write and execute access;
// fixed at the address given; shared (MAP_SHARED) rather than private.
struct Protection {
  bool read;
  bool write;
  bool execute;
  bool fixed;
  bool shared;
};
