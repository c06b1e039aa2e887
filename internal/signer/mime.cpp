// SPDX-License-Identifier: Apache-2.0
// MIME detection: a built-in table of 64 extensions that the system's
// registry (Windows') and mime.types file extend and override. The registry
// is asked once per extension, when a name with it is first detected. A
// registered "text/plain" for ".js" is ignored: some systems register it
// so, and scripts must keep their own type.
#include <mutex>
#include <sstream>

#include "fileio/fileio.h"
#include "signer/fileinfo.h"
#include "signer/mime_system.h"
#include "text/strings.h"

namespace sealwick::signer {
namespace {

constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
    {".gz", "application/gzip"},
    {".json", "application/json"},
    {".doc", "application/msword"},
    {".bin", "application/octet-stream"},
    {".com", "application/octet-stream"},
    {".exe", "application/octet-stream"},
    {".pdf", "application/pdf"},
    {".ai", "application/postscript"},
    {".eps", "application/postscript"},
    {".ps", "application/postscript"},
    {".rdf", "application/rdf+xml"},
    {".rtf", "application/rtf"},
    {".apk", "application/vnd.android.package-archive"},
    {".xls", "application/vnd.ms-excel"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".wasm", "application/wasm"},
    {".xht", "application/xhtml+xml"},
    {".xhtml", "application/xhtml+xml"},
    {".zip", "application/zip"},
    {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},
    {".mp3", "audio/mpeg"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".wav", "audio/wav"},
    {".webm", "audio/webm"},
    {".apng", "image/apng"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".jfif", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".pjp", "image/jpeg"},
    {".pjpeg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ico", "image/vnd.microsoft.icon"},
    {".webp", "image/webp"},
    {".xbm", "image/x-xbitmap"},
    {".eml", "message/rfc822"},
    {".ics", "text/calendar"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".ehtml", "text/html"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".shtml", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".text", "text/plain"},
    {".txt", "text/plain"},
    {".vtt", "text/vtt"},
    {".xbl", "text/xml"},
    {".xml", "text/xml"},
    {".xsl", "text/xml"},
    {".mp4", "video/mp4"},
    {".ogv", "video/ogg"},
};
static_assert(std::size(kBuiltin) == 64);

// The type without parameters: cut at the first ";", spaces trimmed.
std::string bareType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return std::string(type);
}

// mime.types: "type ext ext ..." per line, "#" starts a comment.
template <class TypeMap>
void loadRegistry(const std::string& path, TypeMap& types) {
  // The system's list is tens of kilobytes; a cap keeps a stray device or
  // pipe at that path from hanging or flooding the run.
  constexpr size_t kMaxRegistrySize = 4 << 20;
  auto text = fileio::ReadAll(path, kMaxRegistrySize);
  if (!text) return;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string type;
    if (!(words >> type) || type[0] == '#') continue;
    std::string ext;
    while (words >> ext) {
      if (ext[0] == '#') break;
      std::string key = "." + text::ToLowerASCII(ext);
      if (key == ".js" && bareType(type) == "text/plain") continue;
      types[key] = type;
    }
  }
}

}  // namespace

MIMETypes::MIMETypes() {
  auto types = std::make_shared<TypeMap>();
  for (auto [ext, type] : kBuiltin) types->emplace(ext, type);
  types_ = std::move(types);
}

struct MIMETypes::SystemTypes {
  std::mutex mu;
  std::map<std::string, std::optional<std::string>, std::less<>> seen;
};

MIMETypes MIMETypes::Load(const std::string& path) {
  MIMETypes out;
  if (path.empty()) return out;
  // The system's own registry (Windows') along with the system's file, the
  // file over it.
  if (path == kSystemMIMETypes && HaveSystemTypes()) out.system_ = std::make_shared<SystemTypes>();
  auto file = std::make_shared<TypeMap>();
  loadRegistry(path, *file);
  out.file_ = std::move(file);
  return out;
}

std::optional<std::string> MIMETypes::lookup(const std::string& ext) const {
  if (file_) {
    if (auto it = file_->find(ext); it != file_->end()) return it->second;
  }
  if (system_) {
    std::lock_guard lock(system_->mu);
    auto it = system_->seen.find(ext);
    if (it == system_->seen.end()) {
      std::optional<std::string> type = SystemTypeOf(ext);
      if (type && ext == ".js" && bareType(*type) == "text/plain") type.reset();
      it = system_->seen.emplace(ext, std::move(type)).first;
    }
    if (it->second) return it->second;
  }
  if (auto it = types_->find(ext); it != types_->end()) return it->second;
  return std::nullopt;
}

std::string MIMETypes::Detect(std::string_view name) const {
  size_t i = name.find_last_of("./\\");
  if (i == std::string_view::npos || name[i] != '.') return "application/octet-stream";
  if (auto type = lookup(text::ToLowerASCII(name.substr(i)))) {
    std::string bare = bareType(*type);
    if (!bare.empty()) return bare;
  }
  return "application/octet-stream";
}

}  // namespace sealwick::signer
