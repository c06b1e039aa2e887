// SPDX-License-Identifier: Apache-2.0
// The JSON report escapes names and reasons as the text report does: a byte
// that is not UTF-8 keeps its own escape, so two names never read the same.
#include <gtest/gtest.h>

#include <string>

#include "verifier/verifier.h"

namespace sealwick::verifier {
namespace {

TEST(FormatJSONTest, NamesAreEscapedAsInText) {
  struct {
    std::string name;
    std::string inJSON;  // as it appears inside the JSON string
  } cases[] = {
      {"a\xff.txt", R"(a\\xff.txt)"},           {"a\xfe.txt", R"(a\\xfe.txt)"},
      {"a\xc3.txt", R"(a\\xc3.txt)"},           {"r\x1b[2J.txt", R"(r\\x1b[2J.txt)"},
      {"r\u202eexe.txt", R"(r\\u202eexe.txt)"}, {"na\xc3\xafve.txt", "na\xc3\xafve.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inJSON);
    Report r;
    r.File = c.name;
    r.Sidecar = c.name + ".vrfy";
    r.Signer = "did:web:" + c.name;
    r.Checks.push_back({"sidecar", Outcome::kFailed, "failed to read " + c.name});
    const std::string out = FormatJSON(r);
    EXPECT_EQ(out.find("\xef\xbf\xbd"), std::string::npos) << out;
    EXPECT_EQ(out.find("\\ufffd"), std::string::npos) << out;
    for (const std::string& member :
         {"\"file\":\"" + c.inJSON + "\"", "\"sidecar\":\"" + c.inJSON + ".vrfy\"",
          "\"signer\":\"did:web:" + c.inJSON + "\"",
          "\"reason\":\"failed to read " + c.inJSON + "\""})
      EXPECT_NE(out.find(member), std::string::npos) << member << "\n" << out;
    // The text report shows the same escapes, each backslash once.
    std::string inText;
    for (size_t i = 0; i < c.inJSON.size(); ++i) {
      if (c.inJSON.compare(i, 2, "\\\\") == 0) ++i;
      inText += c.inJSON[i];
    }
    EXPECT_NE(FormatText(r).find(inText + " (" + inText + ".vrfy)"), std::string::npos)
        << FormatText(r);
  }
}

}  // namespace
}  // namespace sealwick::verifier
