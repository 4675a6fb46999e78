#pragma once

// Moving the translator's own descriptors out of the subject's way.

// Returns fd when it is below limit; otherwise duplicates it onto the highest free number
// below limit and returns that. Descriptor 2 stays open and its copy inherits across exec;
// any other original is closed and its copy made close-on-exec. -1 when no number is free.
int moveFileDescriptorBelow(int fd, int limit);

// Moves fd to the top of the descriptor range (from 3 upwards), out of the subject's
// way. -1 gives -1; when the move fails the failure is logged and fd is returned as is.
int vacateFileDescriptor(int fd);
