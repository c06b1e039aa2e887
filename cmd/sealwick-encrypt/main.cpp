// Until the encryption pipeline lands the program only reports its version
// and usage.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-version") == 0)) {
    std::printf("sealwick-encrypt v1.0.2\n");
    return 0;
  }
  std::fprintf(stderr,
               "Usage: sealwick-encrypt <file> <recipient> [flags]\n"
               "       sealwick-encrypt <file> --pub <key.pub> [flags]\n\n"
               "Encryption is not available in this build yet.\n");
  return 1;
}
