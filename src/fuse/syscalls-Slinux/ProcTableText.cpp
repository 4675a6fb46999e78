#include "fuse/syscalls-Slinux/ProcTableText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fuse/syscalls-Slinux/ProcGeneratedText.h"
#include "utilities/Tlinux/HostFileByDirectory.h"

bool proctable::readHostTable(const char* path, TextFileBuffer* text, int* length) {
  const int fd = openHostFileByDirectory(path, O_RDONLY);
  if (fd < 0) {
    *length = errno;
    return false;
  }
  text->fd = fd;
  int error = 0;
  bool read = text->readFile(error);
  // The kernel hands out a table a whole number of lines at a time, so a read short of
  // what was asked need not be its end: the rest follows up to a read of nothing.
  char chunk[4096];
  while (read) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      error = errno;
      read = false;
    } else {
      text->insertText(chunk, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  text->fd = -1;
  if (!read) *length = error;
  return read;
}

char* proctable::tableContents(const TextFileBuffer& text, int* length) {
  return makeProcContents(text.text, text.length, length);
}
