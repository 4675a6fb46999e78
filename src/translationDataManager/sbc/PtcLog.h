#pragma once

// The shared-cache repository's log: with SBC_LOG_COMBINED on, a "Warning" record of the
// translator's log whose text is the message behind "PTC: "; with it off, nothing.
void ptcLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
