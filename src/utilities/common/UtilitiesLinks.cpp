#include "utilities/common/UtilitiesLinks.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

int hostTkill(int threadId, int signal) { return static_cast<int>(syscall(SYS_tkill, threadId, signal)); }
long hostReadlink(const char* path, char* buffer, std::size_t size) { return readlink(path, buffer, size); }
void emptyWorldRoot(char*, std::size_t, std::size_t) {}

}  // namespace

namespace UtilitiesLinks {

int (*tkillSystemCall)(int, int) = &hostTkill;
long (*descriptorLinkReader)(const char*, char*, std::size_t) = &hostReadlink;
void (*prefixWorldRoot)(char*, std::size_t, std::size_t) = &emptyWorldRoot;

}  // namespace UtilitiesLinks
