#pragma once

#include <sys/types.h>

#include <cstdio>

#include "utilities/config/AbstractConfig.h"

// Reads a configuration file of switch settings and hands each to the configuration
// object with the configuration-file source. A line is NAME=VALUE (the value optionally
// in double quotes), INCLUDE=path, a comment from "#" or empty. Syntax errors, files
// that cannot be opened or read, files that are not regular files and files larger than
// MAX_FILE_SIZE end the process with a message naming the file.
class CFParser {
 public:
  // Files nested deeper than this are refused.
  static constexpr int MAX_INCLUDE_DEPTH = 16;
  static constexpr int LINE_BUFFER_SIZE = 16384;
  static constexpr int INCLUDE_PATH_SIZE = 256;
  // Far beyond any real configuration; a larger file is refused.
  static constexpr long MAX_FILE_SIZE = 4L << 20;

  CFParser(const char* fileName, AbstractConfig* config);
  ~CFParser();
  CFParser(const CFParser&) = delete;
  CFParser& operator=(const CFParser&) = delete;

  // Reads the whole file, included files at the place of their directive.
  void parseConfigFile();

  // Splits a line (leading blanks gone, comment cut) in place into name and value.
  void findNameAndValue(char* line, char** name, char** value);

  // Logs where an error lies: the line (when asked for) and the chain of including files.
  void printErrorContext(bool withLineNumber);

 private:
  void openConfigFile();
  void includeFile(const char* path);
  void refuseRepeatedOpen();

  FILE* stream;
  const char* fileName;
  CFParser* parent;
  bool atEnd;
  AbstractConfig* config;
  char lineBuffer[LINE_BUFFER_SIZE];
  int lineNumber;
  // The open file's identity and the nesting level (1 for the top file), so that a
  // file including itself, directly or not, is refused.
  dev_t device;
  ino_t inode;
  int depth;
};
