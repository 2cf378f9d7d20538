// The floor of a conversion's time: one process copies the session and runs a reference script's
// statements on the copy with the rollback journal off and no syncs at all. Nothing can protect the
// file while this runs and nothing makes it durable afterwards; it is what the statements cost by
// themselves, against which the library's own overhead (safety, durability) is measured.
//   floor_one [--sync fsync|fdatasync] SOURCE DESTINATION SCRIPT [SQL...]
// With --sync, the result is then forced to the device with fsync or fdatasync: the floor
// plus the one sync a durable conversion needs. The copy is made with copy_file_range, as cp does.
// The connection then runs, in order, "PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF", each
// extra SQL argument (conversion_bench passes the connection settings the library makes), and
// SCRIPT: a reference_*.sql file, whose statements are run with the SQLite C API and whose
// ".parameter set KEY VALUE" lines are handled as the sqlite3 shell handles them (VALUE is an SQL
// expression, evaluated when the line is read, and bound by name to the statements that follow).
// Exit status: 0 on success, 1 when a statement fails, 2 on bad arguments, 3 when the copy fails.
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ValueDeleter {
    void operator()(sqlite3_value* in_value) const { sqlite3_value_free(in_value); }
};
using Value = std::unique_ptr<sqlite3_value, ValueDeleter>;
using Parameters = std::map<std::string, Value>;

bool write_all(int in_fd, const char* in_data, ssize_t in_size) {
    while (in_size > 0) {
        const ssize_t written = ::write(in_fd, in_data, static_cast<size_t>(in_size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        in_data += written;
        in_size -= written;
    }
    return true;
}

// Copies in_source to a new in_destination in the kernel where it can (copy_file_range), by
// read and write where it cannot. Returns an errno value, 0 on success.
int copy_file(const char* in_source, const char* in_destination) {
    const int source = ::open(in_source, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return errno;
    }
    struct stat info;
    if (::fstat(source, &info) != 0) {
        const int error = errno;
        ::close(source);
        return error;
    }
    const int destination =
        ::open(in_destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (destination < 0) {
        const int error = errno;
        ::close(source);
        return error;
    }
    int error = 0;
    bool in_kernel = true;
    for (;;) {
        if (in_kernel) {
            const ssize_t copied =
                ::copy_file_range(source, nullptr, destination, nullptr, 1 << 30, 0);
            if (copied > 0) {
                continue;
            }
            if (copied == 0) {
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
                error = errno;
                break;
            }
            in_kernel = false;  // the offsets have not moved: go on from where the kernel stopped
        }
        char buffer[1 << 16];
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || !write_all(destination, buffer, got)) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
    }
    ::close(source);
    if (::close(destination) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

void report(sqlite3* in_db, const std::string& in_sql) {
    std::fprintf(stderr, "floor_one: %s\n  in: %s\n", sqlite3_errmsg(in_db), in_sql.c_str());
}

// Runs every statement of in_sql, stepping each to its end and binding its named parameters
// from in_parameters (an unknown name stays NULL, as in the shell).
bool run_sql(sqlite3* in_db, const std::string& in_sql, const Parameters& in_parameters) {
    const char* next = in_sql.c_str();
    while (*next != '\0') {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(in_db, next, -1, &statement, &tail) != SQLITE_OK) {
            report(in_db, std::string(next, tail != nullptr ? tail : next + std::strlen(next)));
            return false;
        }
        const std::string text(next, tail);
        next = tail;
        if (statement == nullptr) {  // white space or a comment
            continue;
        }
        for (int index = 1; index <= sqlite3_bind_parameter_count(statement); ++index) {
            const char* name = sqlite3_bind_parameter_name(statement, index);
            const auto found = name != nullptr ? in_parameters.find(name) : in_parameters.end();
            if (found != in_parameters.end()) {
                sqlite3_bind_value(statement, index, found->second.get());
            }
        }
        int status = SQLITE_ROW;
        while (status == SQLITE_ROW) {
            status = sqlite3_step(statement);
        }
        sqlite3_finalize(statement);
        if (status != SQLITE_DONE) {
            report(in_db, text);
            return false;
        }
    }
    return true;
}

// ".parameter set KEY VALUE": VALUE, without the quotes around it, evaluated now as an SQL
// expression.
bool set_parameter(sqlite3* in_db, const std::string& in_line, Parameters& io_parameters) {
    std::istringstream words(in_line);
    std::string command;
    std::string action;
    std::string key;
    words >> command >> action >> key;
    std::string expression;
    std::getline(words >> std::ws, expression);
    if (command != ".parameter" || action != "set" || key.empty() || expression.empty()) {
        std::fprintf(stderr, "floor_one: unsupported shell command: %s\n", in_line.c_str());
        return false;
    }
    if (expression.size() >= 2 && (expression.front() == '"' || expression.front() == '\'') &&
        expression.back() == expression.front()) {
        expression = expression.substr(1, expression.size() - 2);
    }
    const std::string query = "SELECT " + expression;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(in_db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        report(in_db, query);
        return false;
    }
    const int status = sqlite3_step(statement);
    if (status == SQLITE_ROW) {
        io_parameters[key] = Value(sqlite3_value_dup(sqlite3_column_value(statement, 0)));
    }
    sqlite3_finalize(statement);
    if (status != SQLITE_ROW) {
        report(in_db, query);
        return false;
    }
    return true;
}

// Runs the script: SQL lines are gathered and run in one go up to the next shell command.
bool run_script(sqlite3* in_db, const char* in_path) {
    std::ifstream script(in_path);
    if (!script) {
        std::fprintf(stderr, "floor_one: cannot read %s\n", in_path);
        return false;
    }
    Parameters parameters;
    std::string pending;
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line[0] == '.') {
            if (!run_sql(in_db, pending, parameters) || !set_parameter(in_db, line, parameters)) {
                return false;
            }
            pending.clear();
        } else {
            pending += line;
            pending += '\n';
        }
    }
    return run_sql(in_db, pending, parameters);
}

}  // namespace

// Forces the result's bytes to the device with fsync or fdatasync, as the one sync a durable
// conversion cannot do without.
bool sync_result(const char* in_path, const std::string& in_how) {
    const int fd = ::open(in_path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    const bool synced = (in_how == "fdatasync" ? ::fdatasync(fd) : ::fsync(fd)) == 0;
    ::close(fd);
    return synced;
}

int main(int argc, char** argv) {
    std::string sync;
    if (argc > 2 && std::strcmp(argv[1], "--sync") == 0) {
        sync = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 4 || (!sync.empty() && sync != "fsync" && sync != "fdatasync")) {
        std::fprintf(stderr,
                     "usage: %s [--sync fsync|fdatasync] SOURCE DESTINATION SCRIPT [SQL...]\n",
                     argv[0]);
        return 2;
    }
    if (const int error = copy_file(argv[1], argv[2]); error != 0) {
        std::fprintf(stderr, "floor_one: cannot copy %s to %s: %s\n", argv[1], argv[2],
                     std::strerror(error));
        return 3;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "floor_one: cannot open %s: %s\n", argv[2],
                     db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 1;
    }
    const Parameters none;
    bool done = run_sql(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", none);
    for (int index = 4; done && index < argc; ++index) {
        done = run_sql(db, argv[index], none);
    }
    done = done && run_script(db, argv[3]);
    if (sqlite3_close(db) != SQLITE_OK) {
        std::fprintf(stderr, "floor_one: cannot close %s: %s\n", argv[2], sqlite3_errmsg(db));
        done = false;
    }
    if (done && !sync.empty() && !sync_result(argv[2], sync)) {
        std::fprintf(stderr, "floor_one: cannot %s %s: %s\n", sync.c_str(), argv[2],
                     std::strerror(errno));
        done = false;
    }
    return done ? 0 : 1;
}
