#pragma once

#include "utilities/common/TextFileBuffer.h"

// A reader of one host mount table held in text, the cursor (text.cursor) at the entry
// being looked at: where the entry's fields lie. A field runs from the returned pointer up
// to the next blank, tab, newline or the end of the text.
class MountTableParser {
 public:
  MountTableParser() = default;
  virtual ~MountTableParser() = default;
  MountTableParser(const MountTableParser&) = delete;
  MountTableParser& operator=(const MountTableParser&) = delete;

  // Moves the cursor to the next entry (the end of the text after the last).
  virtual void nextLine() = 0;
  virtual char* mountPointField() = 0;
  // The mount source.
  virtual char* deviceField() = 0;
  // The root of the mount within its file system; null when the format has none.
  virtual char* rootField() { return nullptr; }

  // The end of the field that begins at field.
  static char* fieldEnd(char* field);

  TextFileBuffer text;

 protected:
  // Past the next newline from offset from on, or the end.
  std::size_t pastNewline(std::size_t from) const;
  // Skips leading blanks and tabs at the cursor, then n fields with the blanks behind each.
  char* skipFields(int n);
};

// /proc/mounts and a process's mounts: "source mountpoint type options dump pass".
class MountsParser : public MountTableParser {
 public:
  void nextLine() override;
  char* mountPointField() override;
  char* deviceField() override;
};

// mountinfo: "id parent major:minor root mountpoint options [optional...] - type source
// superoptions". The source is the second field behind the "-" separator, however many
// optional fields come before it.
class MountinfoParser : public MountTableParser {
 public:
  void nextLine() override;
  char* mountPointField() override;
  char* deviceField() override;
  char* rootField() override;
};

// mountstats: an entry is a line "device SOURCE mounted on MOUNTPOINT with ..." and the
// statistics lines behind it up to the next such line.
class MountstatsParser : public MountTableParser {
 public:
  void nextLine() override;
  char* mountPointField() override;
  char* deviceField() override;
};
