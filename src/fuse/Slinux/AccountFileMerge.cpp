// The merge of the host's and the x86 world's account files: the host's entries first,
// then the world's, entries both define kept once.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuse/Slinux/AccountFileEntries.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "utilities/common/TextFileBuffer.h"

namespace {

// Cuts a line copy into its fields: exactly count fields, a newline ending the last; the
// fields are stored as they are found (so a short line keeps the ones it has). False
// when the line does not have that shape.
bool cutFields(char* copy, char** fields, int count) {
  char* at = copy;
  for (int index = 0; index < count; ++index) {
    fields[index] = at;
    const bool last = index == count - 1;
    char* end = std::strpbrk(at, last ? "\n:" : ":\n");
    if (end == nullptr || *end != (last ? '\n' : ':')) return false;
    *end = '\0';
    at = end + 1;
  }
  return true;
}

std::int32_t number(const char* field) { return static_cast<std::int32_t>(std::strtol(field, nullptr, 10)); }

bool filled(const char* field) { return field != nullptr && field[0] != '\0'; }

void fill(PasswdEntry* entry, char** fields, bool complete) {
  entry->password = fields[1];
  if (fields[2] != nullptr) entry->uid = number(fields[2]);
  if (fields[3] != nullptr) entry->gid = number(fields[3]);
  entry->gecos = fields[4];
  entry->home = fields[5];
  entry->shell = fields[6];
  entry->valid = complete && filled(fields[0]) && filled(fields[1]) && filled(fields[2]) && filled(fields[3]) &&
                 filled(fields[5]);
}

void fill(GroupEntry* entry, char** fields, bool complete) {
  entry->password = fields[1];
  if (fields[2] != nullptr) entry->gid = number(fields[2]);
  entry->members = fields[3];
  entry->valid = complete && filled(fields[0]) && filled(fields[2]);
}

void fill(ShadowEntry* entry, char** fields, bool complete) {
  entry->password = fields[1];
  for (int day = 0; day < 6; ++day) {
    if (fields[2 + day] != nullptr) entry->days[day] = number(fields[2 + day]);
  }
  entry->reserved = fields[8];
  entry->valid = complete && filled(fields[0]) && filled(fields[1]);
}

void fill(GroupShadowEntry* entry, char** fields, bool complete) {
  entry->password = fields[1];
  entry->administrators = fields[2];
  entry->members = fields[3];
  entry->valid = complete && filled(fields[0]);
}

template <typename Entry>
constexpr int fieldCount();
template <>
constexpr int fieldCount<PasswdEntry>() { return 7; }
template <>
constexpr int fieldCount<GroupEntry>() { return 4; }
template <>
constexpr int fieldCount<ShadowEntry>() { return 9; }
template <>
constexpr int fieldCount<GroupShadowEntry>() { return 4; }

std::int32_t idOf(const PasswdEntry* entry) { return entry->uid; }
std::int32_t idOf(const GroupEntry* entry) { return entry->gid; }

template <typename Entry>
Entry* parseLine(const char* text, std::size_t length, bool fromHost) {
  Entry* entry = new Entry;
  entry->fromHost = fromHost ? 1 : 0;
  entry->line = static_cast<char*>(std::malloc(length + 1));
  if (entry->line == nullptr) return entry;
  std::memcpy(entry->line, text, length);
  entry->line[length] = '\0';
  if (entry->line[0] == '+' || entry->line[0] == '-') {
    entry->nis = 1;
    entry->valid = 1;
    return entry;
  }
  char* fields[fieldCount<Entry>()] = {};
  const bool complete = cutFields(entry->line, fields, fieldCount<Entry>());
  entry->name = fields[0];
  fill(entry, fields, complete);
  return entry;
}

template <typename Entry>
void freeEntry(Entry* entry) {
  if (entry == nullptr) return;
  std::free(entry->line);
  delete entry;
}

// The length of the line starting at from (its newline included).
std::size_t lineLength(const char* text, std::size_t length, std::size_t from) {
  const void* newline = std::memchr(text + from, '\n', length - from);
  return newline == nullptr ? length - from : static_cast<const char*>(newline) - (text + from) + 1;
}

template <typename Entry>
void appendRecords(std::vector<Entry*>* records, const TextFileBuffer* buffer, bool fromHost) {
  for (std::size_t at = 0; at < buffer->length;) {
    const std::size_t length = lineLength(buffer->text, buffer->length, at);
    records->push_back(parseLine<Entry>(buffer->text + at, length, fromHost));
    at += length;
  }
}

// Whether a pair of the comparison passes counts: both still present, neither an NIS
// record, one from each copy.
template <typename Entry>
bool comparable(const Entry* first, const Entry* second) {
  return first != nullptr && second != nullptr && first->nis == 0 && second->nis == 0 &&
         first->fromHost != second->fromHost;
}

bool sameName(const AccountEntry* first, const AccountEntry* second) {
  return std::strcmp(first->name, second->name) == 0;
}

// passwd and group: a name both define with one id keeps the host's line, with different
// ids the world's; then an id the host uses keeps the host's line.
template <typename Entry>
void compareByNameThenId(std::vector<Entry*>& records) {
  const std::size_t count = records.size();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (!comparable(records[i], records[j]) || !sameName(records[i], records[j])) continue;
      if (idOf(records[i]) == idOf(records[j])) {
        freeEntry(records[j]);
        records[j] = nullptr;
      } else {
        freeEntry(records[i]);
        records[i] = nullptr;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (!comparable(records[i], records[j]) || idOf(records[i]) != idOf(records[j])) continue;
      freeEntry(records[j]);
      records[j] = nullptr;
    }
  }
}

// shadow and gshadow: a name both define keeps the world's entry while the passwords are
// separate, else the host's.
template <typename Entry>
void compareByName(std::vector<Entry*>& records) {
  const std::size_t count = records.size();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (!comparable(records[i], records[j]) || !sameName(records[i], records[j])) continue;
      const std::size_t loser = HAVE_SEPARATE_PASSWORDS ? i : j;
      freeEntry(records[loser]);
      records[loser] = nullptr;
      if (loser == i) break;
    }
  }
}

template <typename Entry>
void compare(std::vector<Entry*>& records);
template <>
void compare(std::vector<PasswdEntry*>& records) { compareByNameThenId(records); }
template <>
void compare(std::vector<GroupEntry*>& records) { compareByNameThenId(records); }
template <>
void compare(std::vector<ShadowEntry*>& records) { compareByName(records); }
template <>
void compare(std::vector<GroupShadowEntry*>& records) { compareByName(records); }

template <typename Entry>
void mergeAccountFile(TextFileBuffer* x86File, TextFileBuffer* hostFile) {
  // The host's NIS lines go; the world's stay.
  for (hostFile->cursor = 0; hostFile->cursor < hostFile->length;) {
    const char first = hostFile->text[hostFile->cursor];
    if (first == '+' || first == '-') {
      hostFile->deleteCurrentLine();
    } else {
      hostFile->cursor += lineLength(hostFile->text, hostFile->length, hostFile->cursor);
    }
  }
  // A host copy whose last line has no newline gets one, so that its last line and the
  // world's first stay two lines.
  if (hostFile->length > 0 && hostFile->text[hostFile->length - 1] != '\n') hostFile->insertText("\n", 1);
  std::vector<Entry*> records;
  appendRecords(&records, hostFile, true);
  appendRecords(&records, x86File, false);
  if (x86File->length > 0) hostFile->insertText(x86File->text, x86File->length);
  // Invalid lines take no part in the comparison and always stay.
  std::vector<std::uint8_t> valid(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    valid[k] = records[k]->valid;
    if (valid[k] == 0) {
      freeEntry(records[k]);
      records[k] = nullptr;
    }
  }
  compare(records);
  hostFile->cursor = 0;
  for (std::size_t k = 0; k < records.size() && hostFile->cursor < hostFile->length; ++k) {
    if (valid[k] != 0 && records[k] == nullptr) {
      hostFile->deleteCurrentLine();
    } else {
      hostFile->cursor += lineLength(hostFile->text, hostFile->length, hostFile->cursor);
    }
    freeEntry(records[k]);
  }
  hostFile->cursor = 0;
}

}  // namespace

void PasswdFileDescriptor::mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile) {
  mergeAccountFile<PasswdEntry>(x86File, hostFile);
}

void GroupFileDescriptor::mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile) {
  mergeAccountFile<GroupEntry>(x86File, hostFile);
}

void ShadowFileDescriptor::mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile) {
  mergeAccountFile<ShadowEntry>(x86File, hostFile);
}

void GroupShadowFileDescriptor::mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile) {
  mergeAccountFile<GroupShadowEntry>(x86File, hostFile);
}
