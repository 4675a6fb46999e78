// The probe tables' metadata (x86probe_<table>.cases): one line of tab-separated fields
// per case (README.md), comment and empty lines left out.
#pragma once

#include <istream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace x86probe {

constexpr std::size_t METADATA_FIELDS = 11;

inline std::vector<std::vector<std::string>> metadataLines(std::istream& in) {
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Split at each tab as a stream's getline splits it: a tab at the line's end opens no
    // field. (A string stream per line cost the oracles more than many of their cases.)
    std::vector<std::string> fields;
    for (std::size_t start = 0; start < line.size();) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) {
        fields.push_back(line.substr(start));
        break;
      }
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    lines.push_back(std::move(fields));
  }
  return lines;
}

// The table names of a comma-separated list (CMakeLists.txt passes its lists so).
inline std::vector<std::string> tableList(const char* list) {
  std::vector<std::string> tables;
  std::istringstream split(list);
  std::string table;
  while (std::getline(split, table, ',')) {
    if (!table.empty()) tables.push_back(table);
  }
  return tables;
}

}  // namespace x86probe
