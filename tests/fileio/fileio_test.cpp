#include "fileio/fileio.h"

#include <gtest/gtest.h>

namespace sealwick::fileio {
namespace {

TEST(JoinPathTest, JoinsAndCleans) {
  struct {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {".", ".sealwick", ".sealwick"},
      {"/", ".sealwick", "/.sealwick"},
      {"a//b/./", "config.json", "a/b/config.json"},
      {"a/b/../c", "x", "a/c/x"},
      {"rel", "x", "rel/x"},
      {"/h/", "cache", "/h/cache"},
      {"", "x", "x"},
      {"/a", "/b", "/b"},
      {"a/b", "..", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir;
}

}  // namespace
}  // namespace sealwick::fileio
