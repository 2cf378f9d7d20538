// Others acting while a conversion runs: a destination another process creates meanwhile, a host
// that commits to a session being converted guarded in place, and a look at the private scratch
// file itself. The conversion runs in a forked child that the test stops (SIGSTOP) once the
// scratch file shows in the folder, so that the other party acts at the moment that matters
// and not by luck of timing; a run that ends before that moment is tried again.
#include "reliability/reliability_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;

constexpr const char kScratchStem[] = ".msconv-";
// Runs that end before the moment a case needs are tried again, this many times at most.
constexpr int kAttempts = 5;

// The conversion's scratch file in the folder (not one of its companions), or "".
std::string scratch_in(const std::string& in_folder) {
    for (const auto& entry : fs::directory_iterator(in_folder)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, sizeof kScratchStem - 1, kScratchStem) == 0 &&
            name.size() == sizeof kScratchStem - 1 + 8) {
            return entry.path().string();
        }
    }
    return "";
}

std::int64_t size_of(const std::string& in_path) {
    boost::system::error_code error;
    const auto size = fs::file_size(in_path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// A 1.3 session of several megabytes, so that the copy and the step take long enough to be
// caught in the middle.
void build_large_session(const std::string& in_path, bool in_wal) {
    reliability::build_session(in_path, reliability::kUpgrade, in_wal);
    test_support::add_snapshots(in_path, 30099);
}

// One conversion in a forked child; its status and report in memory shared with the test.
class ChildConversion {
  public:
    using Body = std::function<mixer_session_status(mixer_session_report*)>;

    explicit ChildConversion(const Body& in_body) {
        void* memory = ::mmap(nullptr, sizeof(mixer_session_report), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        m_report = static_cast<mixer_session_report*>(memory);
        std::memset(m_report, 0, sizeof *m_report);
        m_report->size = sizeof *m_report;
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::_exit(static_cast<int>(in_body(m_report)));
        }
    }

    ~ChildConversion() {
        if (!m_ended && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::munmap(m_report, sizeof *m_report);
    }

    ChildConversion(const ChildConversion&) = delete;
    ChildConversion& operator=(const ChildConversion&) = delete;

    bool running() {
        if (!m_ended) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                ended(status);
            }
        }
        return !m_ended;
    }

    // Stops the child; false when it has ended instead.
    bool pause() {
        if (m_ended || ::kill(m_pid, SIGSTOP) != 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WUNTRACED) != m_pid) {
            return false;
        }
        if (WIFSTOPPED(status)) {
            return true;
        }
        ended(status);
        return false;
    }

    void resume() {
        if (!m_ended) {
            ::kill(m_pid, SIGCONT);
        }
    }

    // The conversion's status, once the child has ended; -1 when it did not end normally.
    int finish() {
        resume();
        while (!m_ended) {
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid && !WIFSTOPPED(status)) {
                ended(status);
            }
        }
        return m_status;
    }

    const mixer_session_report& report() const { return *m_report; }

    // Watches until in_condition holds, or the child has ended; whether the condition held.
    bool watch_until(const std::function<bool()>& in_condition) {
        while (running()) {
            if (in_condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return in_condition();
    }

  private:
    void ended(int in_status) {
        m_ended = true;
        m_status = WIFEXITED(in_status) ? WEXITSTATUS(in_status) : -1;
    }

    mixer_session_report* m_report = nullptr;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = -1;
};

mixer_session_status convert_with(const std::string& in_source, const std::string& in_dest,
                                  std::uint32_t in_flags, mixer_session_report* out_report) {
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags = in_flags;
    return mixer_session_convert_with_options(in_source.c_str(), in_dest.c_str(), 1, 2, 0, &options,
                                              out_report);
}

std::string integrity_of(const std::string& in_path) {
    return reliability::reopen_and_check(in_path);
}

class Interference : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_templates = new test_support::TempDir();
        build_large_session(s_templates->file("rollback.session"), false);
        build_large_session(s_templates->file("wal.session"), true);
    }

    static void TearDownTestSuite() {
        delete s_templates;
        s_templates = nullptr;
    }

    // A fresh copy of the large session in the test's folder.
    std::string large_session(const std::string& in_name, bool in_wal) {
        const std::string path = dir.file(in_name);
        reliability::remove_database(path);
        fs::copy_file(s_templates->file(in_wal ? "wal.session" : "rollback.session"), path);
        return path;
    }

    // Whether the conversion's scratch file holds the whole copy of a source of in_size bytes.
    bool copy_is_whole(std::int64_t in_size) {
        const std::string scratch = scratch_in(dir.path());
        return !scratch.empty() && size_of(scratch) >= in_size;
    }

    // A guarded conversion that found the session changed or in use: it says so, leaves no
    // scratch file, and the session is whole.
    void expect_refused_as_changed(int in_status, const mixer_session_report& in_report,
                                   const std::string& in_session) {
        EXPECT_EQ(MIXER_SESSION_SOURCE_CHANGED, in_status)
            << mixer_session_status_name(static_cast<mixer_session_status>(in_status)) << ": "
            << in_report.message;
        EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
        EXPECT_EQ("ok", integrity_of(in_session));
    }

    static test_support::TempDir* s_templates;
    test_support::TempDir dir;
};

test_support::TempDir* Interference::s_templates = nullptr;

// ---------------------------------------------------------------------------------------------
// A destination that another process creates while the conversion runs.

struct AppearingCase {
    const char* name;
    std::uint32_t flags;
    mixer_session_status status;
    bool theirs_kept;
};

void PrintTo(const AppearingCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class DestinationAppears : public Interference,
                           public ::testing::WithParamInterface<AppearingCase> {};

TEST_P(DestinationAppears, MeanwhileIsKeptOnlyWhenAsked) {
    const AppearingCase& c = GetParam();
    const std::string source = large_session("big.session", false);
    const std::string source_bytes = test_support::read_file(source);
    const std::string dest = dir.file("out.session");
    const std::string theirs = "another program's file\n";
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
        fs::remove(dest);
        ChildConversion child([&](mixer_session_report* out_report) {
            return convert_with(source, dest, c.flags, out_report);
        });
        // Stopped with its scratch file there, the result is not in place yet: the name is
        // taken now, by someone else.
        if (child.watch_until([&] { return !scratch_in(dir.path()).empty(); }) && child.pause() &&
            !scratch_in(dir.path()).empty()) {
            const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                caught = ::write(fd, theirs.data(), theirs.size()) ==
                         static_cast<ssize_t>(theirs.size());
                ::close(fd);
            }
        }
        const int status = child.finish();
        if (!caught) {
            EXPECT_EQ(MIXER_SESSION_OK, status) << child.report().message;
            continue;
        }
        EXPECT_EQ(c.status, status) << child.report().message;
        if (c.theirs_kept) {
            EXPECT_EQ(theirs, test_support::read_file(dest)) << "the other program's file went";
        } else {
            EXPECT_EQ("ok", integrity_of(dest));
            EXPECT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
        }
        EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
    }
    EXPECT_TRUE(caught) << "no run lasted long enough to create the destination meanwhile";
    EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(Flags, DestinationAppears,
                         ::testing::Values(AppearingCase{"NoReplace", MIXER_SESSION_NO_REPLACE,
                                                         MIXER_SESSION_DESTINATION_EXISTS, true},
                                           AppearingCase{
                                               "NoReplaceKeepingOnFailure",
                                               MIXER_SESSION_NO_REPLACE |
                                                   MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE,
                                               MIXER_SESSION_DESTINATION_EXISTS, true},
                                           AppearingCase{"Replace", 0, MIXER_SESSION_OK, false}),
                         [](const ::testing::TestParamInfo<AppearingCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A host that commits to the session while it is being converted guarded in place.

enum class HostAction { insert_and_close, update_and_close, update_and_stay };

struct HostCase {
    const char* name;
    bool wal;
    HostAction action;
};

void PrintTo(const HostCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

struct DbCloser {
    void operator()(sqlite3* in_db) const { sqlite3_close(in_db); }
};
using Connection = std::unique_ptr<sqlite3, DbCloser>;

class HostCommits : public Interference, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostCommits, DuringAGuardedConversionWhichThenLeavesTheSessionAlone) {
    const HostCase& c = GetParam();
    const char* const sql = c.action == HostAction::insert_and_close
                                ? "INSERT INTO snapshot (id, number, name) "
                                  "VALUES (900000, 9000000, 'host');"
                                : "UPDATE snapshot SET name = 'host' WHERE id = 5000;";
    const char* const check = c.action == HostAction::insert_and_close
                                  ? "SELECT count(*) FROM snapshot WHERE id = 900000 AND "
                                    "name = 'host'"
                                  : "SELECT count(*) FROM snapshot WHERE id = 5000 AND "
                                    "name = 'host'";
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
        const std::string session = large_session("show.session", c.wal);
        const std::int64_t size = size_of(session);
        ChildConversion child([&](mixer_session_report* out_report) {
            return convert_with(session, session, MIXER_SESSION_IN_PLACE_GUARDED, out_report);
        });
        // The copy is whole. In rollback mode the copy's shared lock refuses the host's commit
        // until it is gone; in WAL mode the conversion holds a read snapshot until it publishes,
        // which a writer does not wait for.
        const auto copied = [&] { return copy_is_whole(size); };
        Connection host;
        while (!caught && child.watch_until(copied)) {
            if (!child.pause()) {
                break;
            }
            if (scratch_in(dir.path()).empty()) {
                break;
            }
            if (!host) {
                sqlite3* raw = nullptr;
                ASSERT_EQ(SQLITE_OK, sqlite3_open(session.c_str(), &raw));
                host.reset(raw);
            }
            caught = sqlite3_exec(host.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            if (caught && c.action != HostAction::update_and_stay) {
                host.reset();
            }
            child.resume();
            if (!caught) {
                // Refused while the conversion holds the session: it goes on a little first.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        const int status = child.finish();
        host.reset();
        if (!caught) {
            EXPECT_EQ(MIXER_SESSION_OK, status) << child.report().message;
            continue;
        }
        expect_refused_as_changed(status, child.report(), session);
        EXPECT_EQ(1, test_support::query_int(session, check)) << "the host's commit is lost";
        EXPECT_EQ(1, test_support::query_int(session, "SELECT schema_version_major FROM info"));
        EXPECT_EQ(3, test_support::query_int(session, "SELECT schema_version_minor FROM info"));
    }
    EXPECT_TRUE(caught) << "the host never committed between the copy and the publication";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostCommits,
    ::testing::Values(HostCase{"RollbackInsertAndClose", false, HostAction::insert_and_close},
                      HostCase{"RollbackUpdateAndClose", false, HostAction::update_and_close},
                      HostCase{"RollbackUpdateAndStay", false, HostAction::update_and_stay},
                      HostCase{"WalInsertAndClose", true, HostAction::insert_and_close},
                      HostCase{"WalUpdateAndClose", true, HostAction::update_and_close},
                      HostCase{"WalUpdateAndStay", true, HostAction::update_and_stay}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Another program replaces the session by a rename (a safe save, a backup put back) while it is
// being converted guarded in place: the file that was copied is no longer the session, and the
// one that is must stay.

class SessionReplaced : public Interference, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionReplaced, ByARenameMeanwhileIsKept) {
    const bool wal = GetParam();
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
        const std::string session = large_session("show.session", wal);
        const std::int64_t size = size_of(session);
        // The edited copy another program saves, of the same size, in rollback mode as editors
        // that save by rename write it.
        const std::string edited = dir.file("show.session.saving");
        reliability::remove_database(edited);
        reliability::copy_file(session, edited);
        test_support::exec_sql(edited,
                               "PRAGMA journal_mode = DELETE;"
                               "UPDATE snapshot SET name = 'edit' WHERE id = 5000;");
        ASSERT_EQ(size, size_of(edited)) << "the edit changed the size";
        ChildConversion child([&](mixer_session_report* out_report) {
            return convert_with(session, session, MIXER_SESSION_IN_PLACE_GUARDED, out_report);
        });
        const auto copied = [&] { return copy_is_whole(size); };
        if (child.watch_until(copied) && child.pause() && !scratch_in(dir.path()).empty()) {
            ASSERT_EQ(0, ::rename(edited.c_str(), session.c_str()));
            caught = true;
        }
        const int status = child.finish();
        if (!caught) {
            EXPECT_EQ(MIXER_SESSION_OK, status) << child.report().message;
            continue;
        }
        expect_refused_as_changed(status, child.report(), session);
        EXPECT_EQ(1,
                  test_support::query_int(
                      session, "SELECT count(*) FROM snapshot WHERE id = 5000 AND name = 'edit'"))
            << "the other program's edit is lost";
        EXPECT_EQ(1, test_support::query_int(session, "SELECT schema_version_major FROM info"));
    }
    EXPECT_TRUE(caught) << "the session was never replaced between the copy and the publication";
}

INSTANTIATE_TEST_SUITE_P(JournalModes, SessionReplaced, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Wal" : "Rollback");
                         });

// ---------------------------------------------------------------------------------------------
// A program that holds the session open, idle, while it is converted guarded in place: replacing
// the file would leave it writing to a file that is gone.

enum class Holder { sqlite_rollback, sqlite_memory_journal, plain_reader };

struct HolderCase {
    const char* name;
    Holder holder;
};

void PrintTo(const HolderCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class SessionHeldOpen : public Interference, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(SessionHeldOpen, IdleIsNotReplacedAndItsNextSaveLands) {
    const HolderCase& c = GetParam();
    const std::string session = large_session("show.session", false);
    Connection host;
    int reader = -1;
    if (c.holder == Holder::plain_reader) {
        reader = ::open(session.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_LE(0, reader);
    } else {
        sqlite3* raw = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(session.c_str(), &raw));
        host.reset(raw);
        const char* const setup = c.holder == Holder::sqlite_memory_journal
                                      ? "PRAGMA journal_mode = MEMORY; SELECT count(*) FROM info;"
                                      : "SELECT count(*) FROM info;";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(host.get(), setup, nullptr, nullptr, nullptr));
    }
    ChildConversion child([&](mixer_session_report* out_report) {
        return convert_with(session, session, MIXER_SESSION_IN_PLACE_GUARDED, out_report);
    });
    const int status = child.finish();
    expect_refused_as_changed(status, child.report(), session);
    if (host) {
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(host.get(),
                                          "INSERT INTO snapshot (id, number, name) "
                                          "VALUES (900000, 9000000, 'host');",
                                          nullptr, nullptr, nullptr))
            << sqlite3_errmsg(host.get());
        host.reset();
        EXPECT_EQ(
            1, test_support::query_int(session, "SELECT count(*) FROM snapshot WHERE id = 900000"))
            << "the host's save is not in the session";
    } else {
        ::close(reader);
    }
    EXPECT_EQ("ok", integrity_of(session));
    EXPECT_EQ(1, test_support::query_int(session, "SELECT schema_version_major FROM info"));
    // Once it lets go, the same conversion goes through.
    mixer_session_report report;
    report.size = sizeof report;
    EXPECT_EQ(MIXER_SESSION_OK,
              convert_with(session, session, MIXER_SESSION_IN_PLACE_GUARDED, &report))
        << report.message;
    EXPECT_EQ(2, test_support::query_int(session, "SELECT schema_version_major FROM info"));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, SessionHeldOpen,
    ::testing::Values(HolderCase{"SqliteRollbackJournal", Holder::sqlite_rollback},
                      HolderCase{"SqliteMemoryJournal", Holder::sqlite_memory_journal},
                      HolderCase{"PlainReader", Holder::plain_reader}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The scratch file while the conversion runs.

// Readable by its owner only, whatever the umask and the source's mode; the result gets the
// source's mode.
TEST_F(Interference, ScratchFileIsPrivateWhileTheConversionRuns) {
    const std::string source = large_session("big.session", false);
    ASSERT_EQ(0, ::chmod(source.c_str(), 0666));
    const std::string dest = dir.file("out.session");
    bool seen = false;
    for (int attempt = 0; attempt < kAttempts && !seen; ++attempt) {
        reliability::remove_database(dest);
        ChildConversion child([&](mixer_session_report* out_report) {
            ::umask(0);
            return convert_with(source, dest, 0, out_report);
        });
        if (child.watch_until([&] { return !scratch_in(dir.path()).empty(); }) && child.pause()) {
            const std::string scratch = scratch_in(dir.path());
            struct stat status {};
            if (!scratch.empty() && ::stat(scratch.c_str(), &status) == 0) {
                seen = true;
                EXPECT_EQ(0600u, status.st_mode & 07777) << scratch;
            }
        }
        EXPECT_EQ(MIXER_SESSION_OK, child.finish()) << child.report().message;
        struct stat status {};
        ASSERT_EQ(0, ::stat(dest.c_str(), &status));
        EXPECT_EQ(0666u, status.st_mode & 07777);
    }
    EXPECT_TRUE(seen) << "no run lasted long enough to see its scratch file";
}

// Another conversion into the same folder must not take a running call's scratch file for a
// killed call's, and the running call must still finish. The file is held once its copy has
// begun (between its creation and its lock, a remover may take it: its creator then notices and
// takes another name).
TEST_F(Interference, RunningCallsScratchFileSurvivesAnotherConversionBesideIt) {
    const std::string source = large_session("big.session", false);
    const std::string small = dir.file("small.session");
    reliability::build_session(small, reliability::kDowngrade, false);
    const std::string dest = dir.file("out.session");
    bool held = false;
    for (int attempt = 0; attempt < kAttempts && !held; ++attempt) {
        reliability::remove_database(dest);
        ChildConversion child([&](mixer_session_report* out_report) {
            return convert_with(source, dest, 0, out_report);
        });
        const auto copying = [&] {
            const std::string scratch = scratch_in(dir.path());
            return !scratch.empty() && size_of(scratch) > 0;
        };
        std::string scratch;
        if (child.watch_until(copying) && child.pause() && copying()) {
            scratch = scratch_in(dir.path());
        }
        if (!scratch.empty()) {
            held = true;
            mixer_session_report report;
            report.size = sizeof report;
            EXPECT_EQ(MIXER_SESSION_OK,
                      mixer_session_convert(small.c_str(), dir.file("other.session").c_str(), 1, 1,
                                            3, &report))
                << report.message;
            EXPECT_TRUE(test_support::file_exists(scratch)) << "a running call's file was removed";
        }
        EXPECT_EQ(MIXER_SESSION_OK, child.finish()) << child.report().message;
        EXPECT_EQ("ok", integrity_of(dest));
        EXPECT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
        EXPECT_EQ(test_support::query_int(source, "SELECT count(*) FROM snapshot"),
                  test_support::query_int(dest, "SELECT count(*) FROM snapshot"));
    }
    EXPECT_TRUE(held) << "no run lasted long enough to see its scratch file";
    EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
}

}  // namespace
