// What an error tells the report, attached where it is raised: the status it means for the
// conversion, the call that failed, and what the failure leaves the destination's policy to do.
// The error's own type and what() text stay those of the failure itself.
#ifndef MIXER_SESSION_CONVERSION_CONVERSION_ERROR_H
#define MIXER_SESSION_CONVERSION_CONVERSION_ERROR_H

#include <mixer_session/convert_session.h>

#include <boost/exception/error_info.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <utility>

namespace mixer_session {

// The failures after which the destination's policy may do something to the destination; any
// other failure leaves it as it was.
enum class FailureKind {
    missing_source,  // the source is not there
    no_room,         // the destination's volume has no room for the copy
    failed_copy,     // the copy of the source failed
    failed_step      // the private copy failed to open, to read, or to convert
};

struct tag_errinfo_conversion_status {};
struct tag_errinfo_failed_call {};
struct tag_errinfo_failure_context {};
struct tag_errinfo_failure_kind {};

// The status the failure means, unless the error's code says more (see status_of_error).
using errinfo_conversion_status =
    boost::error_info<tag_errinfo_conversion_status, mixer_session_status>;
// The call that failed, for an error whose type names none (a file-system error).
using errinfo_failed_call = boost::error_info<tag_errinfo_failed_call, std::string>;
// What the conversion was doing, put before the failure's own message.
using errinfo_failure_context = boost::error_info<tag_errinfo_failure_context, std::string>;
// The kind travels in a class of its own: the type name of an enum would be exported with the
// library's error types.
struct FailureKindItem {
    FailureKind kind;
};
using errinfo_failure_kind = boost::error_info<tag_errinfo_failure_kind, FailureKindItem>;

// Throws boost::filesystem::filesystem_error with in_what as its text, for in_call on in_path
// (and in_path2), carrying in_status.
[[noreturn]] void throw_file_error(mixer_session_status in_status, const char* in_call,
                                   const char* in_what, const boost::filesystem::path& in_path,
                                   const boost::system::error_code& in_error);
[[noreturn]] void throw_file_error(mixer_session_status in_status, const char* in_call,
                                   const char* in_what, const boost::filesystem::path& in_path,
                                   const boost::filesystem::path& in_path2,
                                   const boost::system::error_code& in_error);

// The same for a refusal the conversion makes itself, with the error in_code stands for: its
// text is its own description, and the failed call is "prepare_destination".
[[noreturn]] void throw_refusal(mixer_session_status in_status, const char* in_what,
                                const boost::filesystem::path& in_path,
                                boost::system::errc::errc_t in_code);

// Runs in_work; an error of the library's families that leaves it without an item of type Info
// is given in_value.
template <typename Info, typename Work>
decltype(auto) unless_said(typename Info::value_type in_value, Work&& in_work) {
    try {
        return in_work();
    } catch (boost::exception& error) {
        if (boost::get_error_info<Info>(error) == nullptr) {
            error << Info(in_value);
        }
        throw;
    }
}

// Runs in_work; an error that leaves it without a status is given in_status. Used around a part
// of the conversion that concerns one file, for the errors of calls that cannot tell whose file
// they were about (an SQLite lock, a statement).
template <typename Work>
decltype(auto) with_status(mixer_session_status in_status, Work&& in_work) {
    return unless_said<errinfo_conversion_status>(in_status, std::forward<Work>(in_work));
}

// Runs in_work; every error that leaves it is of kind in_kind, unless it has a kind already.
template <typename Work>
decltype(auto) as_failure(FailureKind in_kind, Work&& in_work) {
    return unless_said<errinfo_failure_kind>(FailureKindItem{in_kind}, std::forward<Work>(in_work));
}

}  // namespace mixer_session

#endif
