// The stamp a shared translation cache records: the banner, the build information and the
// image's own build-id, which the linker writes as a 20-byte hash.
#include <string>

#include <gtest/gtest.h>

#include "utilities/common/BuildInfo.h"
#include "utilities/common/ImageIdentity.h"

TEST(BuildStamp, NamesTheBannerTheBuildAndThisImagesBuildId) {
  const std::string identity = ImageIdentity::buildIdText();
  ASSERT_EQ(identity.size(), 40u) << identity;
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
  EXPECT_EQ(std::string(BuildInfo::buildStamp()),
            std::string(BuildInfo::versionBanner()) + "\n" + BuildInfo::buildInformation() + "\nBuild ID: " + identity);
}
