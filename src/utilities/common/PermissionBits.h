#pragma once

#include <sys/stat.h>

// Which permission bits of a file apply to the calling process: 0777 for an effective
// root user; 0700 when it owns the file; 0070 when its effective group or one of its
// supplementary groups is the file's group; 0007 otherwise (also when the group list
// cannot be read).
mode_t effectivePermissionBits(const struct stat& file);
