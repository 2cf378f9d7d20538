// The parts of the system services that are the same on every system: the kinds of errno values
// and the dispatch of a std::error_code by its category.
#include "system_services.h"

#include <cerrno>

namespace session_convert {

ErrorKind errno_kind(int in_errno) {
    switch (in_errno) {
        case ENOENT:
        case ENOTDIR:
            return ErrorKind::not_found;
        case EACCES:
        case EPERM:
            return ErrorKind::access_denied;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
        case EFBIG:
            return ErrorKind::no_room;
        case EROFS:
            return ErrorKind::read_only;
        case EBUSY:
            return ErrorKind::in_use;
        default:
            return ErrorKind::other;
    }
}

ErrorKind error_kind(const std::error_code& in_error) {
    if (in_error.category() == std::system_category()) {
        return system_error_kind(in_error.value());
    }
    return in_error.category() == std::generic_category() ? errno_kind(in_error.value())
                                                          : ErrorKind::other;
}

std::string error_text(const std::error_code& in_error) {
    // On Windows the standard library's text of a system_category code is not the system's.
    return in_error.category() == std::system_category() ? system_error_text(in_error.value())
                                                         : in_error.message();
}

}  // namespace session_convert
