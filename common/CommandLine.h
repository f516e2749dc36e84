// Command strings in the Windows form: one string that the program splits
// into its arguments. Encoder command lines are stored and shown this way on
// every platform, so Linux splits them by the same rules before starting the
// program from an argument vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tonmeld::process {

// Splits a command string into the program name and its arguments.
//
// The program name comes first: when it starts with a double quote it runs to
// the next double quote (both dropped), otherwise to the first blank or tab;
// backslashes and quotes in it are ordinary characters there.
//
// The arguments follow, separated by runs of blanks and tabs outside quotes:
// - n backslashes followed by a double quote give n/2 backslashes (rounded
//   down); when n is odd the quote is a literal ", when it is even the quote
//   opens or closes a quoted section and is dropped;
// - backslashes not followed by a double quote are literal;
// - a quoted section may start and stop inside an argument (a"b c"d is
//   "ab cd"); "" is an empty argument; an unclosed quote runs to the end.
// Every other character, newlines included, is part of an argument.
//
// Leading blanks and tabs are skipped (where Windows would read an empty
// program name). An empty or blank string gives no arguments at all.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The text that makes `value` come back unchanged as one argument when it is
// put between double quotes in a command string: each run of backslashes that
// precedes a double quote or ends the value is doubled, and each double quote
// gets a backslash in front. Apply it to every value substituted into a quoted
// argument, file names included. Not usable for the program name, which knows
// no escapes.
std::string EscapeQuotedArgument(std::string_view value);

// EscapeQuotedArgument(value) with the surrounding double quotes.
std::string QuoteArgument(std::string_view value);

}  // namespace tonmeld::process
