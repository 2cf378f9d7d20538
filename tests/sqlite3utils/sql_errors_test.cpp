// The error family: how it is caught and what each throw site attaches.
#include "sqlite3utils/connection.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/exception/diagnostic_information.hpp>

#include <string>

namespace mixer_session {
namespace {

using test_support::TempDir;

// Throws an open error for a path that does not exist.
void throw_open_error(const std::string& in_path) {
    // The connection is a local object, so it is already destroyed when a handler in the caller
    // runs; what the tests check must therefore be stored in the exception itself.
    SqliteConection connection;
    connection.open_db(in_path.c_str());
}

// Answers whether a handler for Catch takes the open error. Each call uses a fresh directory in
// which the file was never created. The catch-all handler turns a mismatch into false, so the
// caller can also test that a type does not match.
template <typename Catch>
bool caught_as() {
    TempDir dir;
    try {
        throw_open_error(dir.file("missing.session"));
    } catch (const Catch&) {
        return true;
    } catch (...) {
        return false;
    }
    // Reached only when open_db returned without throwing, which counts as not caught.
    return false;
}

TEST(SqlErrors, CaughtByEveryBase) {
    EXPECT_TRUE(caught_as<std::exception>());
    EXPECT_TRUE(caught_as<boost::exception>());
    EXPECT_TRUE(caught_as<sqlite_error_base>());
    EXPECT_TRUE(caught_as<sqlite_open_db_error>());
    // The statement and exec errors are siblings of the open error, so their handlers must let it
    // pass.
    EXPECT_FALSE(caught_as<sqlite_stmt_error>());
    EXPECT_FALSE(caught_as<sqlite_exec_error>());
}

TEST(SqlErrors, WhatIsTheStandardDefaultText) {
    TempDir dir;
    try {
        throw_open_error(dir.file("missing.session"));
        FAIL() << "no error";
    } catch (const std::exception& error) {
        // The expected text is taken from a plain std::exception because the standard leaves its
        // wording to the library.
        EXPECT_STREQ(std::exception().what(), error.what());
    }
}

TEST(SqlErrors, OpenErrorCarriesPathCodeAndFunctionOnly) {
    TempDir dir;
    const std::string path = dir.file("no such dir/missing.session");
    try {
        throw_open_error(path);
        FAIL() << "no error";
    } catch (const sqlite_open_db_error& error) {
        // get_error_info gives null for an item that was not attached, so each ASSERT must come
        // before the dereference below it.
        ASSERT_NE(nullptr, boost::get_error_info<errinfo_sqlite_db_path>(error));
        EXPECT_EQ(path, *boost::get_error_info<errinfo_sqlite_db_path>(error));
        ASSERT_NE(nullptr, boost::get_error_info<errinfo_sqlite_err_code>(error));
        EXPECT_EQ(SQLITE_CANTOPEN, *boost::get_error_info<errinfo_sqlite_err_code>(error));
        ASSERT_NE(nullptr, boost::get_error_info<errinfo_sqlite_function>(error));
        EXPECT_EQ("sqlite3_open_v2", *boost::get_error_info<errinfo_sqlite_function>(error));
        EXPECT_EQ(nullptr, boost::get_error_info<errinfo_sqlite_sqlstr>(error));
        EXPECT_EQ(nullptr, boost::get_error_info<errinfo_sqlite_err_msg>(error));

        const std::string text = boost::diagnostic_information(error, true);
        EXPECT_NE(std::string::npos, text.find("Throw in function "));
        EXPECT_NE(std::string::npos, text.find("connection.cpp("));
        EXPECT_NE(std::string::npos, text.find("Dynamic exception type: "));
        EXPECT_NE(std::string::npos, text.find("sqlite_open_db_error"));
        EXPECT_NE(std::string::npos, text.find("std::exception::what: "));
        // Matching from the bracket to the line end demands the complete value, not just a part of
        // it.
        EXPECT_NE(std::string::npos, text.find("] = " + path + "\n"));
        // SQLITE_CANTOPEN has the value 14.
        EXPECT_NE(std::string::npos, text.find("tag_errinfo_sqlite_err_code*] = 14\n"));
        EXPECT_NE(std::string::npos, text.find("] = sqlite3_open_v2\n"));
        EXPECT_EQ(std::string::npos, text.find("tag_errinfo_sqlite_sqlstr"));
        EXPECT_EQ(std::string::npos, text.find("tag_errinfo_sqlite_err_msg"));
    }
}

}  // namespace
}  // namespace mixer_session
