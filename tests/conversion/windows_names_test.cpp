// Names outside ASCII through the DLL, as a Windows host passes them: UTF-8 bytes, whatever the
// host's ANSI code page. This program is built twice: without a manifest (the code page is the
// system's, 1252 under Wine as set up here) and with one that makes UTF-8 its ANSI code page. The
// checks look at the folders through the wide calls, so a name the library misread in the code
// page shows as the wrong entry.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Whether this build carries the manifest that makes UTF-8 the ANSI code page.
// The two builds' tests differ in name, so that both run in one test list.
#ifdef NAMES_TEST_UTF8_MANIFEST
constexpr bool kUtf8CodePage = true;
#define NAMES_TEST(name) TEST(WindowsNamesUtf8CodePageTest, name)
#else
constexpr bool kUtf8CodePage = false;
#define NAMES_TEST(name) TEST(WindowsNamesAnsiCodePageTest, name)
#endif

fs::path native(const std::string& in_utf8) {
    return fs::u8path(in_utf8);
}

// The names in a folder as UTF-8, read through the wide calls, sorted.
std::vector<std::string> entries_of(const std::string& in_folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(native(in_folder))) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

enum class EntryPoint { convert, with_options, kvtr };

const char* name_of(EntryPoint in_entry) {
    switch (in_entry) {
        case EntryPoint::convert:
            return "mixer_session_convert";
        case EntryPoint::with_options:
            return "mixer_session_convert_with_options";
        case EntryPoint::kvtr:
            return "KVTR_ConvertSession";
    }
    return "?";
}

// Converts in_source to in_destination, a 1.3 session upgraded by the step to 2.0 (which writes
// 2.1), through in_entry; whether it reports success.
bool convert(EntryPoint in_entry, const std::string& in_source, const std::string& in_destination,
             std::uint32_t in_flags = 0) {
    mixer_session_report report;
    report.size = sizeof report;
    switch (in_entry) {
        case EntryPoint::convert:
            return mixer_session_convert(in_source.c_str(), in_destination.c_str(), 0, 2, 0,
                                         &report) == MIXER_SESSION_OK;
        case EntryPoint::with_options: {
            mixer_session_options options{};
            options.size = sizeof options;
            options.flags = in_flags;
            const mixer_session_status status = mixer_session_convert_with_options(
                in_source.c_str(), in_destination.c_str(), 0, 2, 0, &options, &report);
            EXPECT_EQ(status, MIXER_SESSION_OK) << report.message << "\n" << report.diagnostic;
            return status == MIXER_SESSION_OK;
        }
        case EntryPoint::kvtr:
            return KVTR_ConvertSession(in_source.c_str(), in_destination.c_str(), 0, 2, 0);
    }
    return false;
}

NAMES_TEST(TheProgramRunsInTheCodePageItIsBuiltFor) {
    // Without this, the other tests would prove nothing about a host in an ANSI code page.
    EXPECT_EQ(GetACP() == CP_UTF8, kUtf8CodePage) << "ANSI code page " << GetACP();
}

struct NameCase {
    const char* script;
    std::string source_folder;
    std::string source_name;
    std::string destination_folder;
    std::string destination_name;
};

const std::vector<NameCase> kNameCases = {
    {"Latin letters", "Música", "été.session", "Données", "café 2.0.session"},
    {"Cyrillic and Greek", "Документы", "сессия.session", "Ελληνικά", "συνεδρία.session"},
    {"CJK", "音楽", "表演.session", "変換済み", "結果.session"},
    {"outside the Basic Multilingual Plane", "🎛 mixer", "𝄞 score.session", "out 🎚",
     "𝄞 2.0.session"},
};

NAMES_TEST(EveryEntryPointConvertsUnderTheExactUtf8Names) {
    for (const EntryPoint entry :
         {EntryPoint::convert, EntryPoint::with_options, EntryPoint::kvtr}) {
        for (const NameCase& c : kNameCases) {
            SCOPED_TRACE(std::string(name_of(entry)) + ", " + c.script);
            TempDir dir;
            const std::string source_folder = dir.file(c.source_folder);
            const std::string destination_folder = dir.file(c.destination_folder);
            fs::create_directory(native(source_folder));
            fs::create_directory(native(destination_folder));
            const std::string source = source_folder + "\\" + c.source_name;
            const std::string destination = destination_folder + "\\" + c.destination_name;
            test_support::build_sample_session(source, "1.3");

            EXPECT_TRUE(convert(entry, source, destination));

            EXPECT_EQ(entries_of(destination_folder), std::vector<std::string>{c.destination_name});
            EXPECT_EQ(entries_of(source_folder), std::vector<std::string>{c.source_name});
            EXPECT_EQ(entries_of(dir.path()),
                      (std::vector<std::string>{std::min(c.source_folder, c.destination_folder),
                                                std::max(c.source_folder, c.destination_folder)}));
            if (fs::exists(native(destination))) {
                EXPECT_EQ(test_support::stored_version(destination), "2.1");
                EXPECT_EQ(test_support::stored_version(source), "1.3");
            }
        }
    }
}

// A 1.3 session named in_name in a new folder in_folder; its full name.
std::string sample_in(const std::string& in_folder, const std::string& in_name) {
    fs::create_directory(native(in_folder));
    const std::string source = in_folder + "\\" + in_name;
    test_support::build_sample_session(source, "1.3");
    return source;
}

NAMES_TEST(InspectAndListingReadTheFileUnderItsUtf8Name) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        const std::string folder = dir.file(c.source_folder);
        const std::string source = sample_in(folder, c.source_name);
        mixer_session_info info{};
        info.size = sizeof info;

        ASSERT_EQ(MIXER_SESSION_OK, mixer_session_inspect(source.c_str(), 2, 0, &info))
            << info.message;
        EXPECT_EQ(1, info.major);
        EXPECT_EQ(MIXER_SESSION_STEP_UPGRADE, info.step);
        int tables = 0;
        EXPECT_EQ(MIXER_SESSION_OK,
                  mixer_session_list_objects(
                      source.c_str(),
                      [](void* in_count, const mixer_session_object* in_object) -> std::int32_t {
                          *static_cast<int*>(in_count) +=
                              in_object->kind == MIXER_SESSION_OBJECT_TABLE;
                          return 0;
                      },
                      &tables, &info))
            << info.message;
        EXPECT_GT(tables, 10);
        EXPECT_EQ(entries_of(folder), std::vector<std::string>{c.source_name});
    }
}

NAMES_TEST(AGuardedConversionInPlaceKeepsTheName) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        const std::string folder = dir.file(c.source_folder);
        const std::string source = sample_in(folder, c.source_name);

        EXPECT_TRUE(
            convert(EntryPoint::with_options, source, source, MIXER_SESSION_IN_PLACE_GUARDED));

        EXPECT_EQ(entries_of(folder), std::vector<std::string>{c.source_name});
        EXPECT_EQ(test_support::stored_version(source), "2.1");
    }
}

NAMES_TEST(ANameThatIsNotUtf8IsRefusedWithNothingChanged) {
    TempDir dir;
    const std::string source = dir.file("plain.session");
    test_support::build_sample_session(source, "1.3");
    // "caf\xe9" is café in code page 1252: a host that passes its ANSI text instead of UTF-8.
    const std::string ansi_destination = dir.file("caf\xe9.session");
    const std::string ansi_source = dir.file("caf\xe9-in.session");
    const std::vector<std::string> before = entries_of(dir.path());

    for (const auto& names :
         {std::make_pair(source, ansi_destination), std::make_pair(ansi_source, source)}) {
        mixer_session_report report;
        report.size = sizeof report;
        EXPECT_EQ(
            mixer_session_convert(names.first.c_str(), names.second.c_str(), 0, 2, 0, &report),
            MIXER_SESSION_INVALID_ARGUMENT);
        EXPECT_NE(std::strstr(report.message, "UTF-8"), nullptr) << report.message;
        mixer_session_options options{};
        options.size = sizeof options;
        options.flags = MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE;
        EXPECT_EQ(mixer_session_convert_with_options(names.first.c_str(), names.second.c_str(), 0,
                                                     2, 0, &options, &report),
                  MIXER_SESSION_INVALID_ARGUMENT);
        EXPECT_FALSE(KVTR_ConvertSession(names.first.c_str(), names.second.c_str(), 0, 2, 0));
    }

    EXPECT_EQ(entries_of(dir.path()), before);
    EXPECT_EQ(test_support::stored_version(source), "1.3");
}

}  // namespace
