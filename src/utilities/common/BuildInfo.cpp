/*
 * Joins string literals fixed at compile time into the banner and build texts, and assembles the
 * combined stamp from them at run time.
 */
#include "utilities/common/BuildInfo.h"

#include <string>

#include "utilities/BuildStamp.h"
#include "utilities/common/ImageIdentity.h"

namespace BuildInfo {

const char* const productName = "Brannok Vexa";

const char* versionBanner() { return "Brannok Vexa version: " VEXA_VERSION_LABEL ", " VEXA_TARGET_LABEL; }

const char* buildInformation() { return "Build Time: " VEXA_BUILD_TIME "\nMake Flags: " VEXA_MAKE_FLAGS; }

const char* buildStamp() {
  // Built on the first call and then kept, so later calls return the same pointer.
  static const std::string stamp = [] {
    std::string text = std::string(versionBanner()) + "\n" + buildInformation();
    const std::string identity = ImageIdentity::buildIdText();
    if (!identity.empty()) {
      text += "\nBuild ID: " + identity;
    }
    return text;
  }();
  return stamp.c_str();
}

}  // namespace BuildInfo
