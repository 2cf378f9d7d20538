#ifdef _WIN32

#include "platform/platform.h"

#include <windows.h>

namespace mixer_session {
namespace platform {

void clear_read_only(const char* in_path) noexcept {
    // Read the bits, clear the read-only bit, write them back; both results are ignored.
    const DWORD attributes = GetFileAttributesA(in_path);
    SetFileAttributesA(in_path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void debug_output(const char* in_text) noexcept {
    OutputDebugStringA(in_text);
}

}  // namespace platform
}  // namespace mixer_session

#endif
