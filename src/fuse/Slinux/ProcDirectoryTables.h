#pragma once

#include <cstdint>

// One entry of an emulated /proc directory; a null name ends a list. type is a d_type
// value (DT_DIR, DT_REG, DT_LNK).
struct FakeDirectoryEntry {
  const char* name;
  std::uint64_t inode;
  std::uint8_t type;
};

// The fixed entries of the emulated /proc directories, each beginning with "." and "..".
// They are complete before main runs and never change. Names that are also names of the
// /proc path model are spelled as there: the classifier compares names below net and attr
// with these tables.
enum FakeDirectoryTable {
  FAKE_TABLE_PROCESS,  // /proc/<pid>
  FAKE_TABLE_ROOT,     // /proc
  FAKE_TABLE_NET,      // /proc/net and /proc/<pid>/net
  FAKE_TABLE_ATTR,     // /proc/<pid>/attr
  FAKE_TABLE_THREAD,   // /proc/<pid>/task/<tid>
  FAKE_TABLE_DOTS,     // "." and ".." alone: fd, fdinfo and task
  FAKE_TABLE_COUNT
};
const FakeDirectoryEntry* fakeDirectoryTable(FakeDirectoryTable table);

// Whether name (up to its end or a '/') is one of the entries of table behind "." and "..".
bool isFakeDirectoryName(FakeDirectoryTable table, const char* name);
