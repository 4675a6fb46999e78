// The daemon's program entry.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "Usage: %s takes no arguments\n", argv[0]);
    return 1;
  }
  return 0;
}
