#pragma once

// The product name, the version banner and the build-information text. The banner
// is printed by the translator's "-b" and heads every log file and crash report.
namespace BuildInfo {

extern const char* const productName;  // "Brannok Vexa"

// "Brannok Vexa version: <label>, <label>" (no newline).
const char* versionBanner();

// Two lines, "Build Time: ..." and "Make Flags: ...", with no final newline.
const char* buildInformation();

// What a shared translation cache records as the build that made it, and a cache made by
// any other build is refused: the banner, the build information and "Build ID: " with this
// image's build-id (see ImageIdentity), so a rebuild or another variant of the translator,
// whose routines lie elsewhere, never runs code translated for this one.
const char* buildStamp();

}  // namespace BuildInfo
