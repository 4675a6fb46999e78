// A recording daemon for the shared-cache repository: the block-cache requests of the sbc
// links answered from tables the test fills, the cache files kept as files of a
// temporary directory, and the repository's log lines recorded.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "translationDataManager/sbc/CacheHeaderFill.h"
#include "translationDataManager/sbc/CacheSettings.h"
#include "translationDataManager/sbc/SbcLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/ScopedLink.h"

namespace sbctest {

class FakeSettings : public CacheSettings {
 public:
  std::uint32_t partitionManagerMode() const override { return 3; }
  bool dynamicPreciseExceptions() const override { return true; }
  std::int32_t memoryConsistencyMode() const override { return 0; }
  std::uint32_t x87PrecisionType() const override { return 0; }
  std::uint32_t runModeWord() const override { return 0x11; }
  bool threadSafeBorderCrossing() const override { return false; }
  // The pointer holds only until the stamp is next changed.
  const char* buildStamp() const override { return stamp.c_str(); }
  std::string stamp = "Build Time: 2026-12-17 22:00:00";
};

// The log lines of one scope, as written.
class LogLines {
 public:
  // The sink is a plain function without a place for an object, so the live LogLines is reached
  // through a static pointer. Only one may exist at a time, since a second takes over the pointer
  // and clears it when it goes.
  LogLines() : sink(ErrorManagerLinks::reportSink, &record) { current = this; }
  ~LogLines() { current = nullptr; }
  // Searches line by line, so a text spread over two log calls is not found.
  bool has(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string joined;
    for (const std::string& line : lines) joined += line + "|";
    return joined;
  }
  std::vector<std::string> lines;

 private:
  // Keeps only the formatted message, cut at 1023 characters. The sink member outlives the
  // destructor's body, so current can already be null when a line arrives; that line is dropped.
  static void record(ReportFlag, const char*, const char*, unsigned, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (current != nullptr) current->lines.push_back(text);
  }
  static inline LogLines* current = nullptr;
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink;
};

// The daemon: headers by file identity, versions counted from 0, cache files in a
// directory of its own. Each answer can be withheld.
class RecordingDaemon {
 public:
  // The links are replaced first and current is set last, so no request may be made until the
  // constructor has ended.
  RecordingDaemon()
      : header(SbcLinks::getHeader, &getHeader),
        update(SbcLinks::updateHeader, &updateHeader),
        version(SbcLinks::getNewVersion, &getNewVersion),
        address(SbcLinks::getNextFreeAddress, &getNextFreeAddress),
        descriptor(SbcLinks::getCacheFD, &getCacheFD) {
    // mkdtemp writes the chosen name into its argument, which therefore has to be a writable
    // array.
    char pattern[] = "/tmp/vexa-sbc-XXXXXX";
    directory = mkdtemp(pattern);
    current = this;
  }
  // rmdir succeeds only on an empty directory, so the files go before it.
  ~RecordingDaemon() {
    for (const auto& file : files) unlink(file.second.c_str());
    rmdir(directory.c_str());
    current = nullptr;
  }

  // The version is not part of the key, so a newer save of the same partition replaces its header.
  // Device 0x803, inode 0x1234 and address 0x1000 give "2051-4660-4096".
  static std::string keyOf(const CacheablePartitionInfo* identity) {
    return std::to_string(identity->device) + "-" + std::to_string(identity->inode) + "-" +
           std::to_string(identity->loadAddr);
  }
  // The file of the identity's stored header.
  std::string fileOf(const CacheablePartitionInfo& identity) { return files[keyOf(&identity)]; }

  // With one of these off, the matching call fails, but its request is still recorded.
  bool answerHeaders = true;
  bool answerVersions = true;
  bool answerDescriptors = true;
  std::uint64_t nextFreeAddress = 0;
  std::uint32_t versions = 0;
  std::map<std::string, CacheHeader> headers;
  std::map<std::string, std::string> files;
  // One word for each call in the order of arrival, with getCacheFD recorded as "create" or
  // "open".
  std::vector<std::string> requests;
  std::string directory;

 private:
  static bool getHeader(ThreadContext*, std::uint64_t, const CacheablePartitionInfo* identity, CacheHeader* out) {
    current->requests.push_back("header");
    // Uses find rather than the index operator, so that a lookup does not add an empty header to
    // the map.
    auto found = current->headers.find(keyOf(identity));
    if (!current->answerHeaders || found == current->headers.end()) return false;
    std::memcpy(static_cast<void*>(out), &found->second, sizeof *out);
    return true;
  }
  static void updateHeader(ThreadContext*, std::uint64_t, const CacheablePartitionInfo* identity,
                           const CacheHeader* stored) {
    current->requests.push_back("update");
    // The index operator adds the entry at a partition's first save, and later saves overwrite it.
    std::memcpy(static_cast<void*>(&current->headers[keyOf(identity)]), stored, sizeof *stored);
  }
  static bool getNewVersion(ThreadContext*, std::uint64_t, const CacheablePartitionInfo*, std::uint32_t* out) {
    current->requests.push_back("version");
    // A withheld answer uses up no number, so the next version handed out follows the last one
    // without a gap.
    if (!current->answerVersions) return false;
    *out = current->versions++;
    return true;
  }
  static std::uint64_t getNextFreeAddress(ThreadContext*, std::uint64_t) {
    current->requests.push_back("address");
    return current->nextFreeAddress;
  }
  // Creating names the file after the identity's version and remembers it under the key. Opening
  // ignores the version and takes the remembered file, read-only; when there is none, or it was
  // deleted meanwhile, the descriptor stays -1 and the call fails.
  static bool getCacheFD(ThreadContext*, int* fd, const CacheablePartitionInfo* identity, std::uint64_t, bool create,
                         std::uint64_t size) {
    current->requests.push_back(create ? "create" : "open");
    *fd = -1;
    if (!current->answerDescriptors) return false;
    std::string& file = current->files[keyOf(identity)];
    if (create) {
      file = current->directory + "/" + std::to_string(identity->version);
      *fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      // Gives the new file its full size before the caller writes anything to it.
      if (*fd >= 0 && ftruncate(*fd, static_cast<off_t>(size)) != 0) return false;
    } else if (!file.empty()) {
      *fd = open(file.c_str(), O_RDONLY);
    }
    return *fd >= 0;
  }

  static inline RecordingDaemon* current = nullptr;
  ScopedLink<decltype(SbcLinks::getHeader)> header;
  ScopedLink<decltype(SbcLinks::updateHeader)> update;
  ScopedLink<decltype(SbcLinks::getNewVersion)> version;
  ScopedLink<decltype(SbcLinks::getNextFreeAddress)> address;
  ScopedLink<decltype(SbcLinks::getCacheFD)> descriptor;
};

}  // namespace sbctest
