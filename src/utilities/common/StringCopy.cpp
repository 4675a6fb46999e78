/*
 * Measures the whole source first, so with size 4 "hello" is stored as "hel" and 5 is returned.
 */
#include "utilities/common/StringCopy.h"

#include <cstring>

std::size_t boundedStringCopy(char* destination, const char* source, std::size_t size) {
  const std::size_t length = std::strlen(source);
  if (size == 0) return length;
  const std::size_t copied = length < size - 1 ? length : size - 1;
  std::memcpy(destination, source, copied);
  destination[copied] = '\0';
  return length;
}
