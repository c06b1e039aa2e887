// MIME detection: a built-in table of 64 extensions that the system's
// mime.types file extends and overrides. Lookups ignore letter case. The
// registry is read once and kept; SetMIMETypesFile drops it so the next
// lookup reads the new file. A registered "text/plain" for ".js" is ignored:
// some systems register it so, and scripts must keep their own type.
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "signer/fileinfo.h"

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

using TypeMap = std::map<std::string, std::string, std::less<>>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The type without parameters: cut at the first ";", spaces trimmed.
std::string bareType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return std::string(type);
}

// mime.types: "type ext ext ..." per line, "#" starts a comment.
void loadRegistry(const std::string& path, TypeMap& types) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string type;
    if (!(words >> type) || type[0] == '#') continue;
    std::string ext;
    while (words >> ext) {
      if (ext[0] == '#') break;
      std::string key = "." + lower(ext);
      if (key == ".js" && bareType(type) == "text/plain") continue;
      types[key] = type;
    }
  }
}

struct Registry {
  std::mutex mu;
  std::string path = "/etc/mime.types";
  std::shared_ptr<const TypeMap> types;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<const TypeMap> currentTypes() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (!r.types) {
    auto types = std::make_shared<TypeMap>();
    for (auto [ext, type] : kBuiltin) types->emplace(ext, type);
    if (!r.path.empty()) loadRegistry(r.path, *types);
    r.types = std::move(types);
  }
  return r.types;
}

}  // namespace

void SetMIMETypesFile(std::string path) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.path = std::move(path);
  r.types.reset();
}

std::string detectMIME(std::string_view name) {
  size_t i = name.find_last_of("./\\");
  if (i == std::string_view::npos || name[i] != '.') return "application/octet-stream";
  auto types = currentTypes();
  auto it = types->find(lower(name.substr(i)));
  if (it != types->end()) {
    std::string type = bareType(it->second);
    if (!type.empty()) return type;
  }
  return "application/octet-stream";
}

}  // namespace sealwick::signer
