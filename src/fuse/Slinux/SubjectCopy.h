#pragma once

#include <cstdint>

#include "fuse/vocabulary/SubjectBytes.h"

class ThreadContext;

// Copies between host buffers and subject memory (SubjectBytes.h), and the copies of
// strings the subject names.

// A path named by the subject, copied the way the kernel copies one: the bytes up to and
// including the NUL, read in memory order. buffer holds SUBJECT_PATH_COPY_BYTES bytes and
// is terminated whatever the outcome. Returns 0; EFAULT when readable subject memory ends
// before a NUL (or at the address); ENAMETOOLONG when the first SUBJECT_PATH_MAX bytes
// hold none.
constexpr std::uint32_t SUBJECT_PATH_MAX = 4096;
constexpr std::uint32_t SUBJECT_PATH_COPY_BYTES = SUBJECT_PATH_MAX + 1;
int copySubjectPath(ThreadContext* context, std::uint32_t address, char* buffer);
// Any string named by the subject, copied the same way into buffer (limit + 1 bytes),
// which is terminated whatever the outcome: 0 with *length (when given) the string's
// length without its NUL; EFAULT when readable subject memory ends before a NUL;
// ENAMETOOLONG when the first limit bytes hold none.
int copySubjectString(ThreadContext* context, std::uint32_t address, char* buffer, std::uint32_t limit,
                      std::uint32_t* length);
