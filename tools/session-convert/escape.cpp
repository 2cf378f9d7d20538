#include "escape.h"

#include <fmt/format.h>

namespace session_convert {

namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparatesNames = true;
#else
constexpr bool kBackslashSeparatesNames = false;
#endif

// The text escaped, with line breaks and tabs kept when in_keep_lines (a block of lines), and
// backslashes kept single when in_keep_backslashes (a Windows path, where the backslash separates
// names and no name holds a control character).
std::string escaped(std::string_view in_text, bool in_keep_lines, bool in_keep_backslashes) {
    std::string text;
    text.reserve(in_text.size());
    std::size_t at = 0;
    while (at < in_text.size()) {
        const unsigned char byte = static_cast<unsigned char>(in_text[at]);
        const Utf8Step step = utf8_step(in_text, at);
        if (step.length > 1 && is_escaped_code_point(step.code_point)) {
            // All of them are below U+10000: four digits.
            text += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(step.code_point));
        } else if (step.length > 1) {
            text.append(in_text.substr(at, step.length));
        } else if (byte == '\\') {
            text += in_keep_backslashes ? "\\" : "\\\\";
        } else if (in_keep_lines && (byte == '\n' || byte == '\t')) {
            text += static_cast<char>(byte);
        } else if (!step.valid || byte < 0x20 || byte == 0x7f) {
            text += fmt::format("\\x{:02X}", byte);
        } else {
            text += static_cast<char>(byte);
        }
        at += step.length;
    }
    return text;
}

}  // namespace

Utf8Step utf8_step(std::string_view in_text, std::size_t in_at) {
    const auto byte = [&](std::size_t in_index) {
        return static_cast<unsigned char>(in_text[in_at + in_index]);
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The sequence's length by its lead (0: no lead), and the range of its second byte, which
    // rules out overlong forms, surrogates and values past U+10FFFF.
    const std::size_t length = lead < 0xC2   ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    const Utf8Step invalid{lead, 1, false};
    if (length == 0 || in_at + length > in_text.size()) {
        return invalid;
    }
    char32_t code_point = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(i) < (i == 1 ? low : 0x80) || byte(i) > (i == 1 ? high : 0xBF)) {
            return invalid;
        }
        code_point = (code_point << 6) | (byte(i) & 0x3f);
    }
    return {code_point, length, true};
}

// Every value accepted here must stay below U+10000: append_code_point() writes four digits and
// append_utf8() at most three bytes, so a larger one would lose its upper bits.
bool is_escaped_code_point(char32_t in_code_point) {
    return in_code_point < 0x20 || (in_code_point >= 0x7f && in_code_point <= 0x9f) ||
           in_code_point == 0x061c || in_code_point == 0x200e || in_code_point == 0x200f ||
           (in_code_point >= 0x202a && in_code_point <= 0x202e) ||
           (in_code_point >= 0x2066 && in_code_point <= 0x2069);
}

std::string shown(std::string_view in_text) {
    return escaped(in_text, false, false);
}

std::string quote_name(std::string_view in_text) {
    return "'" + shown_path(in_text) + "'";
}

std::string shown_path(std::string_view in_text) {
    return escaped(in_text, false, kBackslashSeparatesNames);
}

std::string shown_block(std::string_view in_text) {
    return escaped(in_text, true, false);
}

}  // namespace session_convert
