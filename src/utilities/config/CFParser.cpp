/*
 * Reads a configuration file line by line and hands each name and value to the config object.
 * parseConfigFile opens and checks the file, strips comments and blanks, and lets findNameAndValue
 * split the line in place. An INCLUDE line runs a child parser to its end before the next line is
 * read, so included settings take effect at that point. The parent links between parsers serve the
 * error messages and the search for include loops, and depth limits the nesting. Errors go to
 * reportInternalError.
 */
#include "utilities/config/CFParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "utilities/config/ConfigHandler.h"

namespace {

constexpr const char INCLUDE_DIRECTIVE[] = "INCLUDE";

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Depth 1 and no parent describe the top file; includeFile overwrites both for a child.
CFParser::CFParser(const char* fileName, AbstractConfig* config)
    : stream(nullptr),
      fileName(fileName),
      parent(nullptr),
      atEnd(false),
      config(config),
      lineNumber(0),
      device(0),
      inode(0),
      depth(1) {
  lineBuffer[0] = '\0';
}

// The stream is still open here only if parsing did not reach its end.
CFParser::~CFParser() {
  if (stream != nullptr) std::fclose(stream);
}

// The line number is left out for errors that concern the file as a whole. Ancestors are listed
// from the nearest outwards.
void CFParser::printErrorContext(bool withLineNumber) {
  if (withLineNumber) reportLogRecord("On line %d of %s,", lineNumber, fileName);
  for (CFParser* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent) {
    reportLogRecord("\tincluded from %s", ancestor->fileName);
  }
}

// Compares device and inode, so a loop through a link or another spelling of the path is found
// too. Only ancestors count: a file may be included twice side by side. Needs the values
// openConfigFile stores.
void CFParser::refuseRepeatedOpen() {
  for (CFParser* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent) {
    if (ancestor->device == device && ancestor->inode == inode) {
      printErrorContext(false);
      reportInternalError("Config file '%s' includes itself", fileName);
    }
  }
}

void CFParser::openConfigFile() {
  // Opened without waiting, so that a FIFO or a device cannot hold up the start; only a
  // regular file of at most MAX_FILE_SIZE bytes is read.
  int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    printErrorContext(false);
    reportInternalError("Can't open config file '%s'", fileName);
  }
  // Checks the open descriptor rather than the path, so the file examined is the one that is read.
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    printErrorContext(false);
    reportInternalError("Can't open config file '%s'", fileName);
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    printErrorContext(false);
    reportInternalError("Config file '%s' is not a regular file", fileName);
  }
  if (status.st_size > MAX_FILE_SIZE) {
    close(fd);
    printErrorContext(false);
    reportInternalError("Config file '%s' is larger than %ld bytes", fileName, MAX_FILE_SIZE);
  }
  // Not waiting was wanted for the open only; reads go through the stream in the usual blocking
  // mode.
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // From here the stream owns the descriptor, and fclose closes both.
  stream = fdopen(fd, "r");
  if (stream == nullptr) {
    close(fd);
    printErrorContext(false);
    reportInternalError("Can't open config file '%s'", fileName);
  }
  device = status.st_dev;
  inode = status.st_ino;
}

void CFParser::parseConfigFile() {
  // Checked before the open, so a chain that is too deep does not take another descriptor.
  if (depth > MAX_INCLUDE_DEPTH) {
    printErrorContext(false);
    reportInternalError("Config file '%s' is nested more than %d levels deep", fileName, MAX_INCLUDE_DEPTH);
  }
  openConfigFile();
  refuseRepeatedOpen();
  atEnd = false;
  lineNumber = 0;
  long bytesRead = 0;
  while (!atEnd) {
    if (std::fgets(lineBuffer, LINE_BUFFER_SIZE - 1, stream) == nullptr) {
      // A failed read is not the end of the file: nothing of the file may go unread.
      if (std::ferror(stream)) {
        printErrorContext(false);
        reportInternalError("Can't open config file '%s'", fileName);
      }
      lineBuffer[0] = '\0';
      atEnd = true;
    } else {
      bytesRead += static_cast<long>(std::strlen(lineBuffer));
      // A file whose size says nothing (as in /proc) is held to the same limit.
      if (bytesRead > MAX_FILE_SIZE) {
        printErrorContext(false);
        reportInternalError("Config file '%s' is larger than %ld bytes", fileName, MAX_FILE_SIZE);
      }
      char* newline = std::strchr(lineBuffer, '\n');
      if (newline != nullptr) *newline = '\0';
      // True already when the last line has no newline. After a final newline one more pass is
      // needed, in which fgets fails and an empty line is skipped.
      atEnd = std::feof(stream) != 0;
    }
    ++lineNumber;

    char* line = lineBuffer;
    while (isBlankOrTab(*line)) ++line;
    // A # starts a comment even between quotes, because the cut is made before quotes are looked
    // at.
    char* comment = std::strchr(line, '#');
    if (comment != nullptr) *comment = '\0';
    std::size_t length = std::strlen(line);
    while (length > 0 && isBlankOrTab(line[length - 1])) line[--length] = '\0';
    if (length == 0) continue;

    char* name = nullptr;
    char* value = nullptr;
    findNameAndValue(line, &name, &value);
    // Compares only the first seven characters, and does so before the name is upper-cased: the
    // directive must be in capitals, and a longer name that begins with it counts as well.
    if (std::strncmp(name, INCLUDE_DIRECTIVE, sizeof INCLUDE_DIRECTIVE - 1) == 0) {
      includeFile(value);
      continue;
    }
    // Makes setting names independent of case; the value keeps its own. The cast is needed because
    // toupper is undefined for negative char values.
    for (char* c = name; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    // Names that set does not know are not recorded.
    if (config->set(name, value, CONFIG_SOURCE_FILE)) config->recordSetting(name, value);
  }
  std::fclose(stream);
  // Keeps the destructor from closing the stream again.
  stream = nullptr;
}

void CFParser::includeFile(const char* value) {
  char path[INCLUDE_PATH_SIZE];
  int length;
  // Used only when fileName starts with a slash, so it is not null there. In "/etc/app/main.conf"
  // the value "extra.conf" becomes "/etc/app/extra.conf".
  const char* lastSlash = std::strrchr(fileName, '/');
  if (value[0] != '/' && fileName[0] == '/') {
    // Relative to the directory of an including file named by an absolute path.
    length = std::snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(lastSlash - fileName), fileName, value);
  } else {
    // A relative value in a file that was itself named relatively is resolved against the working
    // directory.
    length = std::snprintf(path, sizeof path, "%s", value);
  }
  // A cut path could name another file.
  if (length < 0 || length >= static_cast<int>(sizeof path)) {
    printErrorContext(true);
    reportInternalError("INCLUDE path in config file '%s' is longer than %d characters", fileName,
                        INCLUDE_PATH_SIZE - 1);
  }
  // The child has its own line buffer and stream, so this file continues at its next line
  // afterwards.
  CFParser child(path, config);
  child.parent = this;
  child.depth = depth + 1;
  child.parseConfigFile();
}

// Splits at the first equals sign by writing terminators into line, so both results point into the
// caller's buffer and last only until the next line is read. An empty name is a syntax error, an
// empty value is accepted.
void CFParser::findNameAndValue(char* line, char** name, char** value) {
  *name = line;
  char* equals = std::strchr(line, '=');
  if (equals == nullptr || equals == line) {
    printErrorContext(true);
    reportInternalError("syntax error, '%s'", line);
  }
  char* end = equals;
  while (end > line && end[-1] == ' ') --end;
  // Further equals signs directly behind the first are skipped, so A==b gives the value b.
  char* cursor = equals + 1;
  *end = '\0';
  while (*cursor == '=') ++cursor;
  while (isBlankOrTab(*cursor)) ++cursor;
  if (*cursor == '"') {
    ++cursor;
    // Text behind the closing quote is dropped: A="x y" z gives x y.
    char* closing = std::strchr(cursor, '"');
    if (closing == nullptr) {
      printErrorContext(true);
      reportInternalError("mismatched \"s");
    }
    *closing = '\0';
  }
  *value = cursor;
}
