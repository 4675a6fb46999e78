// Cases that fail, crash, end the process or hang when VEXA_PLANTED names them, and pass
// otherwise: the shard runner's own tests plant them among passing cases.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool planted(const char* what) {
  const char* list = std::getenv("VEXA_PLANTED");
  return list != nullptr && std::strstr(list, what) != nullptr;
}

TEST(Planted, PassesFirst) { EXPECT_EQ(2 + 2, 4); }

TEST(Planted, Fails) { EXPECT_FALSE(planted("fail")) << "a planted failure"; }

TEST(Planted, PassesBetween) { EXPECT_EQ(3 * 3, 9); }

TEST(Planted, Crashes) {
  if (planted("crash")) std::raise(SIGSEGV);
}

TEST(Planted, Exits) {
  if (planted("exit")) std::_Exit(7);
}

TEST(Planted, Hangs) {
  while (planted("hang")) pause();
}

TEST(Planted, PassesLast) { EXPECT_TRUE(std::string("shard").size() == 5); }

}  // namespace
