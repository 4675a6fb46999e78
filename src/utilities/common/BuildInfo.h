#pragma once

// The product name, the version banner and the build-information text. The banner
// is printed by the translator's "-b" and heads every log file and crash report.
namespace BuildInfo {

extern const char* const productName;  // "Brannok Vexa"

// "Brannok Vexa version: <label>, <label>" (no newline).
const char* versionBanner();

// Two lines, "Build Time: ..." and "Make Flags: ...", with no final newline.
const char* buildInformation();

}  // namespace BuildInfo
