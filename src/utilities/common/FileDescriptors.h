#pragma once

// Routines that keep the translator's own descriptors out of the subject's way and
// write formatted text straight to a descriptor.

// Formats into a 1024-byte buffer and writes it with one write. A text of 1024
// characters or more is written as its first 1016 characters and "[TRUNC]\n"; an
// empty text or a formatting failure writes nothing and returns the formatting result.
// A failed write is an internal error. Returns the write's result.
int fdPrintf(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Moves fd to the highest free descriptor number (at least 3 when fromThree is set,
// otherwise above fd), closes fd and makes the new descriptor close-on-exec. Returns
// the new descriptor, or -1 when no number in the range could be used (fd stays open).
int moveFileDescriptorHigh(int fd, bool fromThree);
