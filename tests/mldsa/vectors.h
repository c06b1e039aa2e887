// SPDX-License-Identifier: Apache-2.0
// Small helpers for the ML-DSA tests: hex conversion and loading the vector
// files under testdata/mldsa44.
#pragma once

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace sealwick::mldsa::testutil {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(std::string_view hex) {
  auto nibble = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  Bytes out;
  if (hex.size() % 2 != 0) return out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

inline std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A hex field that may be absent or null (then empty).
inline Bytes HexField(const nlohmann::json& obj, const char* name) {
  if (!obj.contains(name) || obj[name].is_null()) return {};
  return FromHex(obj[name].get<std::string>());
}

inline nlohmann::json LoadVectors(const std::string& relative) {
  std::ifstream in(sealwick::testing::TestdataDir() / "mldsa44" / relative);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

}  // namespace sealwick::mldsa::testutil
