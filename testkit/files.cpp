// SPDX-License-Identifier: Apache-2.0
#include "testkit/files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sealwick::testkit {

// Gives fixtures a uniquely named directory under the system's temporary path, deletes it with its
// contents when the owner goes, and moves whole files in and out as raw bytes.
TempDir::TempDir() {
  // mkdtemp rewrites the six X characters in place, so path_ is taken from tmpl only after the
  // call.
  std::string tmpl = (std::filesystem::temp_directory_path() / "sealwick-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave directories without permissions; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code pec;
    // Permissions are added before the iterator steps into the directory. Links are left out
    // because the change would follow them outside the tree.
    if (it->is_directory(pec) && !it->is_symlink(pec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, pec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  // A failed open shows up here too, since it leaves the stream in a failed state.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace sealwick::testkit
