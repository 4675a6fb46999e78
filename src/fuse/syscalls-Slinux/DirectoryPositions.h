#pragma once

#include <cstdint>

class ThreadContext;
struct SubjectFileDescriptor;

// Directory positions between the host and the subject, through the cookies of the
// directory's descriptor entry (DirectoryCookies).

// The subject's value for a host position of the entry's directory: the position itself
// when it fits 31 bits, else its cookie, the entry's cookies made on first need. The caller
// holds the descriptor table's tableLock.
std::int64_t subjectDirectoryPosition(SubjectFileDescriptor* entry, std::int64_t position);

// A subject seek to value on fd: true, with the host position in *position, when fd's entry
// has issued value as a cookie. Takes tableLock.
bool hostPositionOfCookie(ThreadContext* context, int fd, std::int64_t value, std::int64_t* position);
