#include "escape.h"

namespace session_convert {

namespace {

// Upper case only, matching hex_value(), which rejects lower-case digits.
constexpr char kHex[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence at in_text[in_at], or 0 when none starts there
// (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t utf8_length(std::string_view in_text, std::size_t in_at) {
    const auto byte = [&](std::size_t in_index) {
        return static_cast<unsigned char>(in_text[in_index]);
    };
    const unsigned char lead = byte(in_at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only encode values below U+0080, which fit in one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong: E0 9F BF would be U+07FF, which fits
        // in two bytes. After ED one above 9F would be a surrogate: ED A0 80 would be U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
        // U+110000, past the last code point.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this test must come before the
    // following bytes are read.
    if (in_at + length > in_text.size()) {
        return 0;
    }
    if (byte(in_at + 1) < low || byte(in_at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(in_at + i) < 0x80 || byte(in_at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The code point of the valid UTF-8 sequence of in_length bytes at in_text[in_at].
char32_t code_point_at(std::string_view in_text, std::size_t in_at, std::size_t in_length) {
    const auto byte = [&](std::size_t in_index) {
        return static_cast<char32_t>(static_cast<unsigned char>(in_text[in_at + in_index]));
    };
    // The masks strip the length marks and join the remaining bits. E2 80 AE gives 0x2000 | 0 |
    // 0x2E = U+202E.
    switch (in_length) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
        case 3:
            return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) |
                   (byte(3) & 0x3f);
    }
}

// Three bytes are enough because the caller passes values read from four hex digits. U+009B
// becomes C2 9B.
void append_utf8(std::string& out_text, char32_t in_code_point) {
    if (in_code_point < 0x80) {
        out_text += static_cast<char>(in_code_point);
    } else if (in_code_point < 0x800) {
        out_text += static_cast<char>(0xC0 | (in_code_point >> 6));
        out_text += static_cast<char>(0x80 | (in_code_point & 0x3f));
    } else {
        out_text += static_cast<char>(0xE0 | (in_code_point >> 12));
        out_text += static_cast<char>(0x80 | ((in_code_point >> 6) & 0x3f));
        out_text += static_cast<char>(0x80 | (in_code_point & 0x3f));
    }
}

// "\u{NNNN}" for an escaped code point of more than one byte (all of them are below U+10000).
void append_code_point(std::string& out_text, char32_t in_code_point) {
    out_text += "\\u{";
    // Four digits always, zeros included, because code_point_escape_at() expects a fixed width:
    // U+009B gives "009B". The shift must be signed for the loop to end below zero.
    for (int shift = 12; shift >= 0; shift -= 4) {
        out_text += kHex[(in_code_point >> shift) & 0x0f];
    }
    out_text += '}';
}

void append_hex(std::string& out_text, unsigned char in_byte) {
    out_text += "\\x";
    out_text += kHex[in_byte >> 4];
    out_text += kHex[in_byte & 0x0f];
}

// How a text is escaped: line breaks and tabs kept (a block of lines), and backslashes kept single
// (a Windows path, where the backslash separates names and no name holds a control character).
struct Keep {
    bool lines = false;
    bool backslashes = false;
};

#ifdef _WIN32
constexpr bool kBackslashSeparatesNames = true;
#else
constexpr bool kBackslashSeparatesNames = false;
#endif

std::string escaped(std::string_view in_text, Keep in_keep) {
    std::string text;
    text.reserve(in_text.size());
    std::size_t at = 0;
    while (at < in_text.size()) {
        const unsigned char byte = static_cast<unsigned char>(in_text[at]);
        const std::size_t length = utf8_length(in_text, at);
        if (length > 1) {
            const char32_t code_point = code_point_at(in_text, at, length);
            if (is_escaped_code_point(code_point)) {
                append_code_point(text, code_point);
            } else {
                text.append(in_text.substr(at, length));
            }
            at += length;
            continue;
        }
        // Only one byte is consumed after an invalid start, so the next byte is judged afresh: E2
        // 80 followed by "A" gives "\xE2\x80A".
        ++at;
        // Doubling keeps a name that really contains the characters "\x0A" apart from one with a
        // newline: the first is shown as "\\x0A", the second as "\x0A".
        if (byte == '\\') {
            text += in_keep.backslashes ? "\\" : "\\\\";
        } else if (in_keep.lines && (byte == '\n' || byte == '\t')) {
            // A carriage return is not kept even in a block; it comes out as "\x0D".
            text += static_cast<char>(byte);
        } else if (length == 0 || byte < 0x20 || byte == 0x7f) {
            append_hex(text, byte);
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

int hex_value(char in_digit) {
    if (in_digit >= '0' && in_digit <= '9') {
        return in_digit - '0';
    }
    if (in_digit >= 'A' && in_digit <= 'F') {
        return in_digit - 'A' + 10;
    }
    return -1;
}

// The escaped code point that "\u{NNNN}" at in_text[in_at] stands for, or nothing (0xFFFFFFFF)
// when no escape shown() writes starts there.
char32_t code_point_escape_at(std::string_view in_text, std::size_t in_at) {
    constexpr char32_t kNone = 0xFFFFFFFF;
    // The whole escape is 3 + 4 + 1 = 8 characters, and the size is tested before the closing
    // brace is read.
    if (in_text.substr(in_at, 3) != "\\u{" || in_at + 8 > in_text.size() ||
        in_text[in_at + 7] != '}') {
        return kNone;
    }
    char32_t code_point = 0;
    for (std::size_t i = 3; i < 7; ++i) {
        const int digit = hex_value(in_text[in_at + i]);
        if (digit < 0) {
            return kNone;
        }
        code_point = code_point * 16 + static_cast<char32_t>(digit);
    }
    // Only the multi-byte ones: shown() writes the others as "\xNN".
    return code_point >= 0x80 && is_escaped_code_point(code_point) ? code_point : kNone;
}

}  // namespace

// Every value accepted here must stay below U+10000: append_code_point() writes four digits and
// append_utf8() at most three bytes, so a larger one would lose its upper bits.
bool is_escaped_code_point(char32_t in_code_point) {
    return in_code_point < 0x20 || (in_code_point >= 0x7f && in_code_point <= 0x9f) ||
           in_code_point == 0x061c || in_code_point == 0x200e || in_code_point == 0x200f ||
           (in_code_point >= 0x202a && in_code_point <= 0x202e) ||
           (in_code_point >= 0x2066 && in_code_point <= 0x2069);
}

std::string shown(std::string_view in_text) {
    return escaped(in_text, Keep{});
}

std::string quote_name(std::string_view in_text) {
    return "'" + shown_path(in_text) + "'";
}

std::string shown_path(std::string_view in_text) {
    Keep keep;
    keep.backslashes = kBackslashSeparatesNames;
    return escaped(in_text, keep);
}

std::string shown_block(std::string_view in_text) {
    Keep keep;
    keep.lines = true;
    return escaped(in_text, keep);
}

std::string unescape(std::string_view in_text) {
    std::string text;
    std::size_t at = 0;
    while (at < in_text.size()) {
        // The pair is tested first and consumed together, so "\\x0A" gives a backslash and "x0A",
        // not a newline.
        if (in_text[at] == '\\' && at + 1 < in_text.size() && in_text[at + 1] == '\\') {
            text += '\\';
            at += 2;
        } else if (in_text[at] == '\\' && at + 3 < in_text.size() && in_text[at + 1] == 'x' &&
                   hex_value(in_text[at + 2]) >= 0 && hex_value(in_text[at + 3]) >= 0) {
            text += static_cast<char>(hex_value(in_text[at + 2]) * 16 + hex_value(in_text[at + 3]));
            at += 4;
        } else if (const char32_t code_point = code_point_escape_at(in_text, at);
                   code_point != 0xFFFFFFFF) {
            append_utf8(text, code_point);
            at += 8;
        } else {
            // Ordinary characters pass through here, and so does a backslash that starts no
            // complete escape, such as one at the very end.
            text += in_text[at++];
        }
    }
    return text;
}

}  // namespace session_convert
