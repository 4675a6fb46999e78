#pragma once

#include <cstddef>

// Copies at most size - 1 characters of source and terminates the copy (size 0 writes
// nothing). Returns the length of source, so a result of size or more means truncation.
std::size_t boundedStringCopy(char* destination, const char* source, std::size_t size);
