// The errors of the SQLite access layer.
//
// Every failed SQLite call throws one of these types through BOOST_THROW_EXCEPTION. The types
// carry no message of their own; the facts travel as Boost error information:
//
//     try {
//         KVTR_ConvertSession(source, dest, 1, 2, 0);
//     } catch (const mixer_session::sqlite_open_db_error& e) {
//         const int* code = boost::get_error_info<mixer_session::errinfo_sqlite_err_code>(e);
//         const std::string* path =
//         boost::get_error_info<mixer_session::errinfo_sqlite_db_path>(e);
//     }
#ifndef MIXER_SESSION_SQL_ERRORS_H
#define MIXER_SESSION_SQL_ERRORS_H

#include <mixer_session/export.h>

#include <boost/exception/error_info.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include <exception>
#include <string>

namespace mixer_session {

// Common base: catch this to catch every error of the access layer.
struct MIXER_SESSION_EXPORT sqlite_error_base : virtual public std::exception,
                                                virtual public boost::exception {};

// sqlite3_exec failed (also the transaction statements).
struct MIXER_SESSION_EXPORT sqlite_exec_error : public sqlite_error_base {};

// sqlite3_open_v2 failed.
struct MIXER_SESSION_EXPORT sqlite_open_db_error : public sqlite_error_base {};

// A prepared statement failed to compile, bind, step or reset.
struct MIXER_SESSION_EXPORT sqlite_stmt_error : public sqlite_error_base {};

struct tag_errinfo_sqlite_db_path {};
struct tag_errinfo_sqlite_err_code {};
struct tag_errinfo_sqlite_err_msg {};
struct tag_errinfo_sqlite_function {};
struct tag_errinfo_sqlite_sqlstr {};

// The path handed to open_db, exactly as the caller passed it.
using errinfo_sqlite_db_path = boost::error_info<tag_errinfo_sqlite_db_path, std::string>;
// The primary result code of the failed call.
using errinfo_sqlite_err_code = boost::error_info<tag_errinfo_sqlite_err_code, int>;
// SQLite's English error message.
using errinfo_sqlite_err_msg = boost::error_info<tag_errinfo_sqlite_err_msg, std::string>;
// The failed call: "sqlite3_open_v2", "sqlite3_exec", "sqlite3_prepare_v2", "sqlite3_bind_int",
// "sqlite3_bind_text", "sqlite3_reset", "step done" or "step raw".
using errinfo_sqlite_function = boost::error_info<tag_errinfo_sqlite_function, std::string>;
// The SQL text of the failed call.
using errinfo_sqlite_sqlstr = boost::error_info<tag_errinfo_sqlite_sqlstr, std::string>;

}  // namespace mixer_session

#endif
