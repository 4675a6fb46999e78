// The probe tables' metadata (x86probe_<table>.cases): one line of tab-separated fields
// per case (README.md), comment and empty lines left out.
#pragma once

#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace x86probe {

constexpr std::size_t METADATA_FIELDS = 11;

inline std::vector<std::vector<std::string>> metadataLines(std::istream& in) {
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    lines.push_back(fields);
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
