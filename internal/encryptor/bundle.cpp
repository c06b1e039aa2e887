// SPDX-License-Identifier: Apache-2.0
// Bundle and .meta JSON through the JSON layer's writer, so both texts escape
// exactly as every other document of the suite does.
#include "encryptor/bundle.h"

#include "encoding/base64.h"

namespace sealwick::encryptor {

bool HasSignature(const std::optional<json::Value>& sig) {
  return sig && sig->is_object() && !sig->empty();
}

errors::Result<std::string> EncodeBundle(const Bundle& b) {
  std::string out;
  json::Writer w(out, kBundleStyle);
  WriteJSON(w, b);
  if (auto st = w.status(); !st) return errors::Fail(st.error());
  return out;
}

uint64_t BundleFrame::Length(uint64_t fileSize) const {
  return Prefix.size() + encoding::Base64EncodedLength(fileSize) + Suffix.size();
}

errors::Result<BundleFrame> FrameBundle(std::string_view filename,
                                        const std::optional<json::Value>& signature) {
  BundleFrame f;
  // Written as far as the "content" key by the writer itself; the body's
  // quotes are added by hand because its text never needs escaping.
  json::Writer w(f.Prefix, kBundleStyle);
  w.BeginObject();
  w.Key("document");
  w.BeginObject();
  w.Member("filename", filename);
  w.Key("content");
  f.Prefix += '"';

  f.Suffix = "\"}";
  if (HasSignature(signature)) {
    f.Suffix += ',';
    json::AppendString(f.Suffix, "signature", kBundleStyle);
    f.Suffix += ':';
    json::Writer sw(f.Suffix, kBundleStyle);
    sw.Write(*signature);
    if (auto st = sw.status(); !st) return errors::Fail(st.error());
  }
  f.Suffix += '}';
  return f;
}

std::string EncodeMeta(const Meta& m) {
  return json::Encode(m, json::kIndentedHTML) + "\n";
}

}  // namespace sealwick::encryptor
