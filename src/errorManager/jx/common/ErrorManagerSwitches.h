#pragma once

#include <cstdint>

// The error manager's switches, as plain variables of the kinds their parsers store:
// bool for Bool, unsigned 32 bits for Int, char* for String, unsigned 64 bits for Int64
// and an array of 64-bit words for the bit field. Each holds its compiled-in default until the
// configuration sets it.

extern char* LOCALISATION_FILES_DIR;  // message catalogues
extern std::uint32_t LOGFILE_STREAM;  // 0 per-process files, 1 stdout, 2 stderr, 3 one shared file
extern char* LOGFILE_PATH;            // log directory; empty text: standard error
extern bool SHOW_WARNINGS;            // write "Warning" records once the configuration exists
extern char* SUPPORT_EMAIL_ADDRESS;   // named by crash reports
extern std::uint32_t DEBUG_LEVEL;     // stored, read by nothing
constexpr int DEBUG_FOR_BIT_COUNT = 20;
extern std::uint64_t DEBUG_FOR[DEBUG_FOR_BIT_COUNT / 64 + 1];  // stored, read by nothing
extern std::uint64_t LOGFILE_MAX_SIZE;                         // bytes; 0: per-process files never roll
extern bool ATOMIC_WRITES_TO_LOG;                              // serialise log writes, signals blocked

// The compiled-in texts of the string switches (a string switch's parser keeps its
// default text and never frees it).
namespace ErrorManagerSwitchDefaults {
extern const char* const localisationFilesDir;  // InstallationPaths::localeDirectory
extern const char* const logfilePath;           // InstallationPaths::logDirectory
extern const char supportEmailAddress[];
}  // namespace ErrorManagerSwitchDefaults
