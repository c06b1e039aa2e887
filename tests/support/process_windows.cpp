// SPDX-License-Identifier: Apache-2.0
// The Windows test build's part of support/process.h: where the test data and
// the built programs are. Running programs is left to the native tests,
// which start the .exe files under wine (scripts/test-windows.sh).
#include "support/process.h"

namespace sealwick::testing {

std::filesystem::path TestdataDir() {
  return SEALWICK_TESTDATA_DIR;
}
std::filesystem::path BinDir() {
  return SEALWICK_BIN_DIR;
}
std::optional<std::filesystem::path> WindowsBuild() {
  return std::nullopt;
}
bool UnderWine() {
  return false;
}
std::string MadeAbsolute(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace sealwick::testing
