#pragma once

namespace TargetCodeStoreLinks {
// Set by a test build: code a store releases is first overwritten with trap words, so that
// a thread returning into released code dies by SIGTRAP at once.
extern bool trapReleasedCode;
}  // namespace TargetCodeStoreLinks
