#include "common/CommandLine.h"

#include <cstddef>
#include <utility>

namespace tonmeld::process {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> result;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  while (i < n && IsBlank(commandLine[i])) ++i;
  if (i == n) return result;

  // The program name: no escapes, and a quote only matters as its first character.
  std::string program;
  if (commandLine[i] == '"') {
    ++i;
    while (i < n && commandLine[i] != '"') program += commandLine[i++];
    if (i < n) ++i;  // the closing quote
  } else {
    while (i < n && !IsBlank(commandLine[i])) program += commandLine[i++];
  }
  result.push_back(std::move(program));

  while (true) {
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i == n) break;

    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(commandLine[i]))) {
      const char c = commandLine[i];
      if (c == '\\') {
        std::size_t backslashes = 0;
        while (i < n && commandLine[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
          } else {
            quoted = !quoted;
          }
          ++i;
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (c == '"') {
        quoted = !quoted;
        ++i;
      } else {
        argument += c;
        ++i;
      }
    }
    // Reached even for "" alone, which makes an empty argument.
    result.push_back(std::move(argument));
  }
  return result;
}

std::string EscapeQuotedArgument(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  std::size_t backslashes = 0;
  for (const char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The run before a quote is doubled, then the quote itself is escaped.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // A run at the end would otherwise swallow the closing quote.
  out.append(2 * backslashes, '\\');
  return out;
}

std::string QuoteArgument(std::string_view value) {
  return '"' + EscapeQuotedArgument(value) + '"';
}

}  // namespace tonmeld::process
