// SPDX-License-Identifier: Apache-2.0
// Which files to verify: the arguments as given, directories taken apart the
// way the signer takes them, so that a file the signer would have signed but
// that has no sidecar is reported rather than passed over.
#include <filesystem>

#include "fileio/fileio.h"
#include "signdir/collect.h"
#include "text/format.h"
#include "verifier/verifier.h"

namespace sealwick::verifier {
namespace {

constexpr std::string_view kSidecarSuffix = ".vrfy";

std::string withoutSuffix(const std::string& sidecar) {
  return sidecar.substr(0, sidecar.size() - kSidecarSuffix.size());
}

}  // namespace

errors::Result<Targets> TargetsOf(const std::vector<std::string>& args, bool recursive,
                                  std::string_view pwd) {
  Targets out;
  bool pending = false;  // the last target is a file still without its own sidecar argument
  for (const std::string& arg : args) {
    auto info = fileio::Info(arg);
    if (info && info->Directory) {
      auto dir = signdir::absolutePath(arg, pwd);
      if (!dir) return errors::Fail(dir.error());
      auto collected = signdir::collectFiles(*dir, recursive);
      if (!collected)
        return errors::Fail(errors::Wrap(collected.error(), text::Format("cannot read %s", arg)));
      for (const fileio::FileAt& f : collected->Files) {
        const std::string path = fileio::JoinPath(arg, signdir::relativePath(*dir, f.Path));
        out.List.push_back({path, path + std::string(kSidecarSuffix)});
      }
      for (const auto& [path, err] : collected->Unreadable)
        out.Unreadable.push_back(
            text::Format("%s: %v", fileio::JoinPath(arg, signdir::relativePath(*dir, path)), err));
      pending = false;
    } else if (arg.ends_with(kSidecarSuffix) && pending) {
      out.List.back().Sidecar = arg;
      pending = false;
    } else if (arg.ends_with(kSidecarSuffix)) {
      out.List.push_back({withoutSuffix(arg), arg});
    } else {
      out.List.push_back({arg, arg + std::string(kSidecarSuffix)});
      pending = true;
    }
  }
  return out;
}

}  // namespace sealwick::verifier
