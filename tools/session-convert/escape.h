// How names and texts from files appear in the tool's output. A file or table name may hold any
// byte but '\0': bytes that are not valid UTF-8, newlines, escape sequences. Shown as they are,
// they would break a line into two, move the cursor, or make a JSON encoder give up. Shown
// escaped, every name stays on one line and two different names never look the same.
#ifndef SESSION_CONVERT_ESCAPE_H
#define SESSION_CONVERT_ESCAPE_H

#include <string>
#include <string_view>

namespace session_convert {

// The text with every control character (0x00-0x1f, 0x7f), every byte that is not part of a
// valid UTF-8 sequence and every backslash escaped: "\\" for a backslash, "\xNN" (two upper-case
// hex digits) for the others. The escaping is reversible: unescape(shown(x)) == x.
std::string shown(std::string_view in_text);

// shown(), in single quotes: 'name'.
std::string quote_name(std::string_view in_text);

// Like shown(), but line breaks and tabs stay as they are: for multi-line texts (the library's
// diagnostic) printed as a block.
std::string shown_block(std::string_view in_text);

// The inverse of shown(); text that shown() cannot have produced comes back as it is.
std::string unescape(std::string_view in_text);

}  // namespace session_convert

#endif
