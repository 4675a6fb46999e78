#pragma once

#include <cstdint>

// A reference-counted string: copies of a handle share one record, which the last
// release frees. Not safe to share between threads without a lock.
class SharedString {
 public:
  struct Record {
    char* text;
    std::uint32_t referenceCount;
  };

  SharedString() : record(nullptr) {}
  SharedString(const SharedString& other);
  SharedString& operator=(const SharedString& other);
  ~SharedString() { release(); }

  // Formats a new text into a new record (reference count 1); the handle's old record
  // is released first.
  void format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Drops this handle's reference; the handle is empty afterwards.
  void release();

  // The text, or null for an empty handle.
  const char* text() const { return record != nullptr ? record->text : nullptr; }

  Record* record;
};
