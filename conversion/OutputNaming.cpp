#include "conversion/OutputNaming.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/Paths.h"

namespace tonmeld {
namespace {

std::chrono::year_month_day CurrentLocalDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// m-d-yyyy: no leading zeros on month and day, the year padded to four digits.
std::string FormatDate(std::chrono::year_month_day date) {
  std::string year = std::to_string(static_cast<int>(date.year()));
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return std::to_string(static_cast<unsigned>(date.month())) + "-" +
         std::to_string(static_cast<unsigned>(date.day())) + "-" + year;
}

// Every "%" + letter (either case) replaced by `with`, scanning left to right;
// inserted text is not searched again.
std::string ReplaceToken(const std::string& text, char lower, char upper, const std::string& with) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == lower || text[i + 1] == upper)) {
      out += with;
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string RemoveIllegalFileNameChars(const std::string& Pattern) {
  std::string out;
  out.reserve(Pattern.size());
  for (const char c : Pattern) {
    // Control characters go too: a NUL would cut every path made from the
    // pattern where the system sees it, and the others make names no one
    // can type.
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) continue;
    if (IllegalFileNameChars.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

std::string ExtractFileBaseName(const std::string& FileName) {
  return std::string(WithoutExtension(FileName));
}

std::string EscapePercent(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char c : Text) {
    out += c;
    if (c == '%') out += '\\';
  }
  return out;
}

std::string UnescapePercent(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    out += Text[i];
    if (Text[i] == '%' && i + 1 < Text.size() && Text[i + 1] == '\\') ++i;
  }
  return out;
}

std::string ExpandNamePattern(const std::string& SourceFile, const std::string& Pattern) {
  return ExpandNamePattern(SourceFile, Pattern, CurrentLocalDate());
}

std::string ExpandNamePattern(const std::string& SourceFile, const std::string& Pattern,
                              std::chrono::year_month_day Today) {
  const std::string base = ExtractFileBaseName(SourceFile.substr(NamePartStart(SourceFile)));
  // The base name goes in escaped, so that a "%" of its own cannot form a
  // "%d" (with its own next letter or with a "d" of the pattern) in the date
  // step; the last step restores every such "%".
  std::string result =
      ReplaceToken(Pattern.empty() ? "%f" : Pattern, 'f', 'F', EscapePercent(base));
  result = ReplaceToken(result, 'd', 'D', EscapePercent(FormatDate(Today)));
  return UnescapePercent(result);
}

std::string GetOutputFileName(const std::string& SourceFile, const std::string& OutFolder,
                              const std::string& Pattern, const std::string& Ext) {
  return GetOutputFileName(SourceFile, OutFolder, Pattern, Ext, CurrentLocalDate());
}

std::string GetOutputFileName(const std::string& SourceFile, const std::string& OutFolder,
                              const std::string& Pattern, const std::string& Ext,
                              std::chrono::year_month_day Today) {
  return GetOutputFileName(SourceFile, OutFolder, Pattern, Ext, Today, OutputNameTaken);
}

std::string GetOutputFileName(const std::string& SourceFile, const std::string& OutFolder,
                              const std::string& Pattern, const std::string& Ext,
                              std::chrono::year_month_day Today,
                              const std::function<bool(const std::string&)>& Taken) {
  return NumberedOutputName(
      WithTrailingSeparator(OutFolder) + ExpandNamePattern(SourceFile, Pattern, Today), Ext, Taken);
}

std::string NumberedOutputName(const std::string& FolderAndName, const std::string& Ext,
                               const std::function<bool(const std::string&)>& Taken) {
  std::string candidate = FolderAndName + "." + Ext;
  for (unsigned long long n = 1; Taken(candidate); ++n)
    candidate = FolderAndName + "(" + std::to_string(n) + ")." + Ext;
  return candidate;
}

std::string NumberedOutputName(const std::string& FolderAndName, const std::string& Ext,
                               const std::function<bool(const std::string&)>& Taken,
                               unsigned long long& Next) {
  if (Next == 0) {
    Next = 1;
    std::string plain = FolderAndName + "." + Ext;
    if (!Taken(plain)) return plain;
  }
  for (;; ++Next) {
    std::string candidate = FolderAndName + "(" + std::to_string(Next) + ")." + Ext;
    if (!Taken(candidate)) {
      ++Next;
      return candidate;
    }
  }
}

bool OutputNameTaken(const std::string& Path) {
  // A dangling link takes the name too: writing there would create the
  // link's target instead.
  const std::filesystem::path p = PathFromUtf8(Path);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return false;
  return !std::filesystem::is_directory(std::filesystem::status(p, ec));
}

std::chrono::year_month_day LocalDateToday() { return CurrentLocalDate(); }

}  // namespace tonmeld
