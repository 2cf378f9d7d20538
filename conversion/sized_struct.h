// Writing the fields of a size-prefixed struct (mixer_session_report, mixer_session_info): the
// caller sets size to its own idea of the struct, and only the fields that lie entirely within it
// are written, so that a caller built against an older, shorter struct keeps working.
#ifndef MIXER_SESSION_CONVERSION_SIZED_STRUCT_H
#define MIXER_SESSION_CONVERSION_SIZED_STRUCT_H

#include <cstddef>
#include <cstring>
#include <string>

namespace mixer_session {

// How many bytes of a text of in_length bytes a field of in_capacity bytes keeps beside its
// terminator: all of them when they fit, else as many as end at a UTF-8 character boundary.
std::size_t fitting_length(const char* in_text, std::size_t in_length,
                           std::size_t in_capacity) noexcept;

// Where a member lies in the struct, measured on a struct of our own: the caller's may be
// shorter than the member's place.
template <typename Struct, typename T>
std::size_t offset_of(T Struct::*in_member) noexcept {
    static const Struct layout{};
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(layout.*in_member)) -
                                    reinterpret_cast<const char*>(&layout));
}

// The member's bytes in the caller's struct, or null when they do not lie within its size.
template <typename Struct, typename T>
char* field_bytes(Struct* in_struct, T Struct::*in_member) noexcept {
    const std::size_t offset = offset_of(in_member);
    if (offset + sizeof(T) > in_struct->size) {
        return nullptr;
    }
    return reinterpret_cast<char*>(in_struct) + offset;
}

template <typename Struct, typename T>
void put_number(Struct* in_struct, T Struct::*in_member, T in_value) noexcept {
    if (char* bytes = field_bytes(in_struct, in_member)) {
        std::memcpy(bytes, &in_value, sizeof(T));
    }
}

// The text, cut to fit with its terminator; the rest of the field is zeroed.
template <typename Struct, std::size_t N>
void put_text(Struct* in_struct, char (Struct::*in_member)[N], const char* in_text,
              std::size_t in_length) noexcept {
    char* bytes = field_bytes(in_struct, in_member);
    if (bytes == nullptr) {
        return;
    }
    const std::size_t kept = fitting_length(in_text, in_length, N);
    std::memcpy(bytes, in_text, kept);
    std::memset(bytes + kept, 0, N - kept);
}

template <typename Struct, std::size_t N>
void put_text(Struct* in_struct, char (Struct::*in_member)[N],
              const std::string& in_text) noexcept {
    put_text(in_struct, in_member, in_text.data(), in_text.size());
}

// Control characters would break a line apart; each becomes a space, in place.
template <typename Struct, std::size_t N>
void make_one_line(Struct* in_struct, char (Struct::*in_member)[N]) noexcept {
    if (char* bytes = field_bytes(in_struct, in_member)) {
        for (std::size_t i = 0; i < N && bytes[i] != '\0'; ++i) {
            const unsigned char byte = static_cast<unsigned char>(bytes[i]);
            if (byte < 0x20 || byte == 0x7F) {
                bytes[i] = ' ';
            }
        }
    }
}

}  // namespace mixer_session

#endif
