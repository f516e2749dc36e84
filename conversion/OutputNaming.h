// Names of converted files: the user's pattern ("%f" source name, "%d"
// today's date) expanded, the output extension added and, when the name is
// taken, a "(N)" collision number put in front of the extension.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tonmeld {

// Characters a pattern may not hold. The same nine on every platform, so a
// settings file gives the same names wherever it is used.
inline constexpr std::string_view IllegalFileNameChars = "\\/:*?\"<>|";

// Pattern with every character of IllegalFileNameChars and every control
// character (codes below 0x20, and 0x7F) dropped, the others kept in their
// order.
std::string RemoveIllegalFileNameChars(const std::string& Pattern);

// FileName without its extension (from the last "." of the name part to the
// end); a name without a "." comes back unchanged. A "." in a folder part is
// never taken for an extension.
std::string ExtractFileBaseName(const std::string& FileName);

// Every "%" becomes "%\".
std::string EscapePercent(const std::string& Text);
// Every "%\" becomes "%".
std::string UnescapePercent(const std::string& Text);

// Pattern with "%f" (the source's file name without folder and extension)
// and "%d" (the date as m-d-yyyy) replaced, either letter in either case; an
// empty pattern is "%f". The result has no folder and no extension.
// Dated with the current local date, read on each call.
std::string ExpandNamePattern(const std::string& SourceFile, const std::string& Pattern);
// The same, dated Today.
std::string ExpandNamePattern(const std::string& SourceFile, const std::string& Pattern,
                              std::chrono::year_month_day Today);

// OutFolder (a separator added when it does not end in one) + the expanded
// name + "." + Ext; when a file of that name exists, the first free
// Name(1).Ext, Name(2).Ext, ... instead. Folders do not count as taken.
// Nothing is created.
std::string GetOutputFileName(const std::string& SourceFile, const std::string& OutFolder,
                              const std::string& Pattern, const std::string& Ext);
// The same, dated Today.
std::string GetOutputFileName(const std::string& SourceFile, const std::string& OutFolder,
                              const std::string& Pattern, const std::string& Ext,
                              std::chrono::year_month_day Today);

// The same with another test of whether a name is taken (a planned run that
// counts the outputs it would make).
std::string GetOutputFileName(const std::string& SourceFile, const std::string& OutFolder,
                              const std::string& Pattern, const std::string& Ext,
                              std::chrono::year_month_day Today,
                              const std::function<bool(const std::string&)>& Taken);

// FolderAndName + "." + Ext, or when Taken says that name is taken, the
// first free FolderAndName(1).Ext, FolderAndName(2).Ext, ...
std::string NumberedOutputName(const std::string& FolderAndName, const std::string& Ext,
                               const std::function<bool(const std::string&)>& Taken);

// The same, for many names made one after the other while names only ever
// get taken: Next (0 at first, kept per FolderAndName and Ext by the caller)
// skips the candidates an earlier call found taken, so that a thousand
// sources of one name cost no more than a thousand tests.
std::string NumberedOutputName(const std::string& FolderAndName, const std::string& Ext,
                               const std::function<bool(const std::string&)>& Taken,
                               unsigned long long& Next);

// Whether a file takes Path for an output: anything there but a folder,
// dangling symbolic links included (an encoder would write through one, or
// fail on it).
bool OutputNameTaken(const std::string& Path);

// The current local date.
std::chrono::year_month_day LocalDateToday();

}  // namespace tonmeld
