// File size, recorded name and the signing time format.
#include "signer/fileinfo.h"

#include <ctime>

#include "fileio/fileio.h"
#include "text/format.h"

namespace sealwick::signer {

errors::Result<int64_t> statFile(const std::string& path) {
  return fileio::Size(path);
}

std::string recordedName(std::string_view path, std::string_view override) {
  std::string_view s = override.empty() ? path : override;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  if (s.empty()) return ".";
  if (s == "/" || s == "\\") return std::string(s);
  size_t i = s.find_last_of("/\\");
  return std::string(i == std::string_view::npos ? s : s.substr(i + 1));
}

std::string formatTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = floor<microseconds>(t);
  // Truncate towards the past also before 1970, so the seconds and the
  // fraction always belong together.
  auto secs = floor<seconds>(us);
  int64_t frac = (us - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return text::Format("%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

}  // namespace sealwick::signer
