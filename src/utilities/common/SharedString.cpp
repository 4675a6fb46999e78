/*
 * Keeps formatted text in heap records that handles share by counting references. Copying and
 * assigning raise the count, release lowers it and frees text and record at 0, and format gives
 * its handle a fresh record, leaving other handles on the old one.
 */
#include "utilities/common/SharedString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "errorManager/jx/common/Report.h"

SharedString::SharedString(const SharedString& other) : record(other.record) {
  if (record != nullptr) record->referenceCount += 1;
}

SharedString& SharedString::operator=(const SharedString& other) {
  // Without this, assigning a sole handle to itself would free the record and then use it.
  if (record == other.record) return *this;
  release();
  record = other.record;
  if (record != nullptr) record->referenceCount += 1;
  return *this;
}

void SharedString::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass consumes args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    reportInternalError("Failed to format a shared string");
  }
  char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  auto* fresh = static_cast<Record*>(std::malloc(sizeof(Record)));
  if (text == nullptr || fresh == nullptr) {
    va_end(again);
    reportInternalError("Failed to allocate memory");
  }
  std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
  va_end(again);
  // Released only after the text is written, so the arguments may point into this handle's old
  // text.
  release();
  fresh->text = text;
  fresh->referenceCount = 1;
  record = fresh;
}

void SharedString::release() {
  if (record == nullptr) return;
  record->referenceCount -= 1;
  if (record->referenceCount == 0) {
    std::free(record->text);
    std::free(record);
  }
  record = nullptr;
}
