// A null or empty path: both entry points refuse it before anything on disk is touched. An empty
// name would stand for the current folder's "-journal", "-wal" and "-shm", so every case runs
// with the current folder set to one that holds files of those names.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// Makes in_folder the current folder for its lifetime, and the previous one again after.
class CurrentFolder {
  public:
    // The initializer reads the old folder before the body changes it. If the change throws, the
    // object was never built, so its destructor does not run, and the old folder is still current.
    explicit CurrentFolder(const std::string& in_folder) : m_previous(fs::current_path()) {
        fs::current_path(in_folder);
    }
    ~CurrentFolder() {
        // The overload with an error code does not throw. An exception leaving a destructor would
        // end the whole test program.
        boost::system::error_code ignored;
        fs::current_path(m_previous, ignored);
    }
    // A second copy would restore the folder again at a moment of its own.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

  private:
    fs::path m_previous;
};

// Every file of a folder with its bytes.
std::map<std::string, std::string> contents_of(const std::string& in_folder) {
    std::map<std::string, std::string> files;
    // The iterator does not enter subfolders and gives no fixed order; the map sorts by name, so
    // two listings can be compared directly.
    for (const auto& entry : fs::directory_iterator(in_folder)) {
        files[entry.path().filename().string()] = test_support::read_file(entry.path().string());
    }
    return files;
}

// Every file of in_before is still there with the same bytes, and no other file came.
void expect_unchanged(const std::map<std::string, std::string>& in_before,
                      const std::map<std::string, std::string>& in_after) {
    std::vector<std::string> names_before;
    std::vector<std::string> names_after;
    for (const auto& file : in_before) {
        names_before.push_back(file.first);
    }
    for (const auto& file : in_after) {
        names_after.push_back(file.first);
    }
    EXPECT_EQ(names_before, names_after);
    for (const auto& file : in_before) {
        // A file that is missing was already reported by the comparison of names, so it is only
        // skipped here.
        const auto after = in_after.find(file.first);
        if (after != in_after.end()) {
            // Compared inside EXPECT_TRUE so that a failure prints the file name and not the bytes
            // of two databases.
            EXPECT_TRUE(after->second == file.second) << file.first << " changed";
        }
    }
}

// Counts line feeds, so "a\nb" gives 1: text after the last line feed goes unnoticed, which is why
// the caller also checks the last character.
int count_lines(const std::string& in_text) {
    return static_cast<int>(std::count(in_text.begin(), in_text.end(), '\n'));
}

const char kSource[] = "source.session";
const char kDestination[] = "destination.session";

struct PathCase {
    const char* name;
    const char* source;
    const char* destination;
    // What the refusal names: "null" or "empty" (a null path is named first).
    const char* problem;
};

// GoogleTest prints a parameter with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const PathCase& in_case) {
    return out << in_case.name;
}

class PathArguments : public ::testing::TestWithParam<PathCase> {
  protected:
    void SetUp() override {
        test_support::build_sample_session(dir.file(kSource), "1.3");
        test_support::build_sample_session(dir.file(kDestination), "2.0");
        // An empty path with "-wal" appended is just "-wal", so these are the files a call would
        // hit if it took the empty name literally.
        for (const char* companion : {"-journal", "-wal", "-shm"}) {
            test_support::write_file(dir.file(companion), std::string("kept ") + companion);
        }
        // Taken last, so it holds both sessions and the three companions, five files in all.
        before = contents_of(dir.path());
    }

    test_support::TempDir dir;
    std::map<std::string, std::string> before;
};

TEST_P(PathArguments, KvtrReturnsFalseWithOneDiagnosticLine) {
    const PathCase& c = GetParam();
    std::string written;
    // Starts as true, so only a returned false can satisfy the check below.
    bool converted = true;
    {
        // The relative names in the cases resolve against this folder. The block ends before the
        // checks, so these run with the old folder and the diagnostics restored.
        const CurrentFolder here(dir.path());
        test_support::DiagnosticCapture capture;
        converted = KVTR_ConvertSession(c.source, c.destination, 1, 2, 1);
        written = capture.text();
    }
    EXPECT_FALSE(converted);
    expect_unchanged(before, contents_of(dir.path()));
    EXPECT_EQ(1, count_lines(written)) << written;
    // The test for empty comes first because back() on an empty string is undefined.
    EXPECT_EQ('\n', written.empty() ? '\0' : written.back()) << written;
    EXPECT_NE(std::string::npos, written.find(std::string("path is ") + c.problem)) << written;
}

TEST_P(PathArguments, ConvertWithOptionsRefusesTheArgument) {
    const PathCase& c = GetParam();
    mixer_session_report report;
    std::memset(&report, 0, sizeof report);
    report.size = sizeof report;
    std::string written;
    // Starts as the opposite of what is expected, so the check depends on the call's own result.
    mixer_session_status status = MIXER_SESSION_OK;
    {
        const CurrentFolder here(dir.path());
        test_support::DiagnosticCapture capture;
        status =
            mixer_session_convert_with_options(c.source, c.destination, 1, 2, 1, nullptr, &report);
        written = capture.text();
    }
    EXPECT_EQ(MIXER_SESSION_INVALID_ARGUMENT, status) << mixer_session_status_name(status);
    expect_unchanged(before, contents_of(dir.path()));
    // Here the whole message is compared, and it arrives in the report; the other entry point
    // writes its text to the diagnostic channel instead.
    EXPECT_EQ(std::string("invalid argument: a path is ") + c.problem, report.message);
    EXPECT_EQ("", written) << "nothing may reach the diagnostic channel";
}

// The last two cases fix the order of the checks: with an empty source and a null destination the
// answer is "null", so both paths are tested for null before either is tested for empty.
INSTANTIATE_TEST_SUITE_P(
    NullOrEmpty, PathArguments,
    ::testing::Values(PathCase{"NullSource", nullptr, kDestination, "null"},
                      PathCase{"NullDestination", kSource, nullptr, "null"},
                      PathCase{"BothNull", nullptr, nullptr, "null"},
                      PathCase{"EmptySource", "", kDestination, "empty"},
                      PathCase{"EmptyDestination", kSource, "", "empty"},
                      PathCase{"BothEmpty", "", "", "empty"},
                      PathCase{"EmptySourceNullDestination", "", nullptr, "null"},
                      PathCase{"NullSourceEmptyDestination", nullptr, "", "null"}),
    [](const ::testing::TestParamInfo<PathCase>& in_info) { return in_info.param.name; });

}  // namespace
