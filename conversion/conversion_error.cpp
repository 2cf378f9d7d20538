/*
 * Builds and throws the conversion's file-system errors, each carrying a status and the name of
 * the failed call. Both throw_file_error overloads end in raise, which attaches the two items;
 * throw_refusal gets there through the one-path overload.
 */
#include "conversion/conversion_error.h"

#include "platform/platform.h"

#include <boost/filesystem/exception.hpp>
#include <boost/throw_exception.hpp>

namespace mixer_session {

namespace {

[[noreturn]] void raise(boost::filesystem::filesystem_error in_error,
                        mixer_session_status in_status, const char* in_call) {
    // filesystem_error does not derive from boost::exception, so enable_error_info adds that base;
    // without it the items could not be attached and unless_said would not catch the error. An
    // enclosing with_status keeps the status set here, since it fills in only a missing one.
    BOOST_THROW_EXCEPTION(boost::enable_error_info(in_error)
                          << errinfo_conversion_status(in_status)
                          << errinfo_failed_call(std::string(in_call)));
}

}  // namespace

void throw_file_error(mixer_session_status in_status, const char* in_call, const char* in_what,
                      const boost::filesystem::path& in_path,
                      const boost::system::error_code& in_error) {
    raise(boost::filesystem::filesystem_error(in_what, in_path, in_error), in_status, in_call);
}

void throw_file_error(mixer_session_status in_status, const char* in_call, const char* in_what,
                      const boost::filesystem::path& in_path,
                      const boost::filesystem::path& in_path2,
                      const boost::system::error_code& in_error) {
    raise(boost::filesystem::filesystem_error(in_what, in_path, in_path2, in_error), in_status,
          in_call);
}

void throw_refusal(mixer_session_status in_status, const char* in_what,
                   const boost::filesystem::path& in_path, boost::system::errc::errc_t in_code) {
    // No system call has failed at this point, so the error code is made from in_code.
    throw_file_error(in_status, "prepare_destination", in_what, in_path,
                     platform::error_for(in_code));
}

}  // namespace mixer_session
