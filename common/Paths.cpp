#include "common/Paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tonmeld {

bool IsPathDelimiter(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || !IsPathDelimiter(folder.back())) folder += kPathSeparator;
  return folder;
}

std::size_t NamePartStart(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1])) return i;
  return 0;
}

std::string_view FileNamePart(std::string_view path) { return path.substr(NamePartStart(path)); }

std::string_view FileExtension(std::string_view path) {
  const std::string_view name = FileNamePart(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view WithoutExtension(std::string_view path) {
  return path.substr(0, path.size() - FileExtension(path).size());
}

std::filesystem::path PathFromUtf8(std::string_view path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

std::filesystem::path DataFolder(std::string_view name) {
  const std::filesystem::path program = ProgramFolder();
  const std::filesystem::path beside = program / PathFromUtf8(name);
  std::error_code ec;
  if (std::filesystem::is_directory(beside, ec)) return beside;
  const std::filesystem::path installed =
      program.parent_path() / "share" / "tonmeld" / PathFromUtf8(name);
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return beside;
}

std::filesystem::path ProgramFolder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : exe.parent_path();
#endif
}

}  // namespace tonmeld
