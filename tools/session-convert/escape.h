// How names and texts from files appear in the tool's output. A file or table name may hold any
// byte but '\0': bytes that are not valid UTF-8, newlines, escape sequences, C1 control
// characters, bidirectional overrides. Shown as they are, they would break a line into two, move
// the cursor, start a terminal control sequence (U+009B is the 8-bit CSI), reorder what the user
// sees, or make a JSON encoder give up. Shown escaped, every name stays on one line, reads in the
// order its characters come, and two different names never look the same.
#ifndef SESSION_CONVERT_ESCAPE_H
#define SESSION_CONVERT_ESCAPE_H

#include <string>
#include <string_view>

namespace session_convert {

// One step through UTF-8 text: the code point that starts at in_text[in_at] and the bytes it takes.
// A byte that starts no valid sequence (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a value past U+10FFFF) is a step of one byte, not valid, whose code
// point is the byte's value. The one decoder of the tool: the escaping, the JSON text and the
// progress line's cut all step through text with it.
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Utf8Step utf8_step(std::string_view in_text, std::size_t in_at);

// Whether shown() writes the code point in_code_point (a character of valid UTF-8) as an escape:
// the C0 controls U+0000-U+001F, DEL U+007F, the C1 controls U+0080-U+009F, and the characters
// with Unicode's Bidi_Control property: the embeddings, overrides and their pop U+202A-U+202E,
// the isolates and their pop U+2066-U+2069, and the marks U+200E, U+200F and U+061C (invisible,
// and they move the neighbouring punctuation). Everything else, U+00A0 and U+202F included, is
// shown as it is.
bool is_escaped_code_point(char32_t in_code_point);

// The text with every escaped code point (above), every byte that is not part of a valid UTF-8
// sequence and every backslash escaped:
//   "\\"        a backslash;
//   "\xNN"      (two upper-case hex digits) a byte: a C0 control, DEL, or a byte that is not
//               part of valid UTF-8;
//   "\u{NNNN}"  (four upper-case hex digits) a C1 control or a bidirectional control character,
//               which take two or three bytes in UTF-8: "\u{009B}", "\u{202E}".
// The escaping is reversible (no two texts are shown alike), and the output is valid UTF-8
// without any of the escaped code points.
std::string shown(std::string_view in_text);

// A path as shown(), except on Windows, where a backslash separates names and stays single
// ("C:\sessions\show.session"): no Windows file name holds a control character or a backslash,
// so the escapes stay unambiguous there.
std::string shown_path(std::string_view in_text);

// shown_path(), in single quotes: 'name'.
std::string quote_name(std::string_view in_text);

// Like shown(), but line breaks and tabs stay as they are: for multi-line texts (the library's
// diagnostic) printed as a block.
std::string shown_block(std::string_view in_text);

}  // namespace session_convert

#endif
