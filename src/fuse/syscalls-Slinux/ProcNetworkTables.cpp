// The host's network tables as an x86 kernel prints them: the addresses of the socket,
// routing and IGMP tables in the x86 byte order, and the Unix-socket table with its paths
// as the subject sees them.
#include <cstddef>

#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcTableText.h"
#include "utilities/common/TextFileBuffer.h"

using namespace proctable;

namespace {

// The width of one hexadecimal word.
constexpr std::size_t WORD_DIGITS = 8;

char upperCaseDigit(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

// Exchanges the digit pairs of the word at at end for end (12345678 becomes 78563412), in
// the kernel's upper case.
void reverseWord(char* at) {
  for (std::size_t pair = 0; pair < WORD_DIGITS / 4; ++pair) {
    char* front = at + 2 * pair;
    char* back = at + WORD_DIGITS - 2 - 2 * pair;
    for (int digit = 0; digit < 2; ++digit) {
      const char kept = front[digit];
      front[digit] = back[digit];
      back[digit] = kept;
    }
  }
  for (std::size_t digit = 0; digit < WORD_DIGITS; ++digit) at[digit] = upperCaseDigit(at[digit]);
}

// Calls edit(start, end) for every line behind the title line; edit answers where the next
// line begins.
template <typename Edit>
void eachLineBehindTitle(TextFileBuffer* text, Edit edit) {
  std::size_t line = nextLine(*text, 0);
  while (line < text->length) line = edit(line, lineEnd(*text, line));
}

// The socket tables: the words at the given columns of every line reversed when the host
// prints them big-endian; a line too short to hold them stays as it is.
template <std::size_t Count>
char* socketTable(const char* hostPath, HostAddressTable table, const std::size_t (&columns)[Count], int* length) {
  TextFileBuffer text;
  if (!readHostTable(hostPath, &text, length)) return nullptr;
  if (hostTablePrintsBigEndian(table)) {
    eachLineBehindTitle(&text, [&](std::size_t start, std::size_t end) {
      if (end - start >= columns[Count - 1] + WORD_DIGITS)
        for (std::size_t column : columns) reverseWord(text.text + start + column);
      return nextLine(text, start);
    });
  }
  return tableContents(text, length);
}

}  // namespace

char* ProcEmulation::getProcNetTcpData(const char* hostPath, HostAddressTable table, int* length) {
  // "sl local_address:port rem_address:port ...": the two addresses.
  static const std::size_t columns[] = {6, 20};
  return socketTable(hostPath, table, columns, length);
}

char* ProcEmulation::getProcNetTcp6Data(const char* hostPath, HostAddressTable table, int* length) {
  // The two addresses of four words each.
  static const std::size_t columns[] = {6, 14, 22, 30, 44, 52, 60, 68};
  return socketTable(hostPath, table, columns, length);
}

char* ProcEmulation::getProcNetRouteData(const char* hostPath, int* length) {
  TextFileBuffer text;
  if (!readHostTable(hostPath, &text, length)) return nullptr;
  if (!hostTablePrintsBigEndian(HOST_TABLE_ROUTE)) return tableContents(text, length);
  eachLineBehindTitle(&text, [&](std::size_t start, std::size_t end) {
    // "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT"; the name
    // is stepped over from the line's second character.
    const std::size_t destination = skipField(text, start < end ? start + 1 : end, end) + 1;
    const std::size_t gateway = skipBlanks(text, destination + WORD_DIGITS, end);
    std::size_t metricEnd = gateway + WORD_DIGITS;
    for (int field = 0; field < 4; ++field) metricEnd = skipField(text, skipBlanks(text, metricEnd, end), end);
    const std::size_t mask = metricEnd + 1;
    if (destination + WORD_DIGITS <= end && gateway + WORD_DIGITS <= end && mask + WORD_DIGITS <= end) {
      reverseWord(text.text + destination);
      reverseWord(text.text + gateway);
      reverseWord(text.text + mask);
    }
    return nextLine(text, start);
  });
  return tableContents(text, length);
}

char* ProcEmulation::getProcNetIgmpData(const char* hostPath, int* length) {
  // A group line: four tabs, the group, its users and "running:timer". The timer is a
  // number of clock ticks, printed alike in either order: only the group is reversed.
  constexpr std::size_t GROUP = 4;
  TextFileBuffer text;
  if (!readHostTable(hostPath, &text, length)) return nullptr;
  if (hostTablePrintsBigEndian(HOST_TABLE_IGMP)) {
    eachLineBehindTitle(&text, [&](std::size_t start, std::size_t end) {
      if (text.text[start] == '\t' && end - start >= GROUP + WORD_DIGITS) reverseWord(text.text + start + GROUP);
      return nextLine(text, start);
    });
  }
  return tableContents(text, length);
}

char* ProcEmulation::getProcNetUnixData(const char* hostPath, int* length) {
  // "Num RefCount Protocol Flags Type St Inode Path"; the title line stays, as every
  // table keeps its own (its eighth field, the word "Path", is no path).
  constexpr int FIELDS_BEFORE_PATH = 7;
  TextFileBuffer text;
  if (!readHostTable(hostPath, &text, length)) return nullptr;
  eachLineBehindTitle(&text, [&](std::size_t start, std::size_t end) {
    std::size_t path = skipBlanks(text, start, end);
    for (int field = 0; field < FIELDS_BEFORE_PATH; ++field) path = skipBlanks(text, skipField(text, path, end), end);
    const std::size_t pathEnd = skipField(text, path, end);
    if (path == pathEnd || text.text[path] == '@') return nextLine(text, start);
    if (makeHostPathVisible(&text, text.text + path, text.text + pathEnd, true)) return nextLine(text, start);
    text.cursor = start;
    text.deleteCurrentLine();
    return start;
  });
  return tableContents(text, length);
}
