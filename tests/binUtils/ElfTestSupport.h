#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../errorManager/ReportTestSupport.h"
#include "ElfWriter.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"

namespace elftest {

// Open descriptors of this process.
inline int openDescriptorCount() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (readdir(directory) != nullptr) ++count;
  closedir(directory);
  return count;
}

// Runs body in a forked child whose log records and messages go to its standard error.
inline reporttest::ChildOutcome inChildWithLog(const std::function<void()>& body) {
  return reporttest::runInChild([&body] {
    reporttest::installConfiguration();
    SHOW_WARNINGS = true;
    LOGFILE_STREAM = 2;
    body();
  });
}

// Files saved by ElfWriter, removed at the end of the scope.
class TemporaryFiles {
 public:
  ~TemporaryFiles() {
    for (const std::string& path : paths) unlink(path.c_str());
  }
  std::string save(const ElfWriter& writer) {
    paths.push_back(writer.save());
    return paths.back();
  }
  std::string text(const std::string& contents) {
    ElfWriter writer;
    writer.putBytes(0, contents.data(), contents.size());
    return save(writer);
  }

 private:
  std::vector<std::string> paths;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// readelf's DT_PLTGOT of a listing and the size of the section at that address.
struct PltRecord {
  std::uint64_t pltGot = 0;
  std::uint64_t sectionSize = 0;
};
inline PltRecord pltFromListing(const std::string& listing) {
  PltRecord record;
  std::smatch match;
  if (std::regex_search(listing, match, std::regex("\\(PLTGOT\\)\\s+0x([0-9a-f]+)")))
    record.pltGot = std::stoull(match[1], nullptr, 16);
  std::regex section("\\]\\s+\\S+\\s+\\S+\\s+([0-9a-f]+)\\s+[0-9a-f]+\\s+([0-9a-f]+)");
  for (std::sregex_iterator it(listing.begin(), listing.end(), section), end; it != end; ++it) {
    if (std::stoull((*it)[1], nullptr, 16) == record.pltGot) record.sectionSize = std::stoull((*it)[2], nullptr, 16);
  }
  return record;
}

}  // namespace elftest
