#pragma once

// When fd is the translator's own log file, moves the log's descriptor out of the way so
// that the subject can take the number (before its close, dup, dup2 and dup3 touch it).
void vacateTranslatorDescriptor(int fd);
