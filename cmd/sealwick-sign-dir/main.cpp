#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-version") == 0)) {
    std::printf("sealwick-sign-dir v1.0.2\n");
    return 0;
  }
  std::fprintf(stderr, "Usage: sealwick-sign-dir <directory> [flags]\n");
  return 1;
}
