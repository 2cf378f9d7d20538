// The conversion benchmark driver. For each step and session size it times four sides, in an
// order that rotates run after run:
//  - the library: KVTR_ConvertSession in one convert_one process;
//  - the reference: cp of the session, then the sqlite3 shell running the step's reference script
//    (the library's statements, with the shell's default journal and syncs);
//  - the floor: floor_one, one process that copies the session and runs the same script with the
//    rollback journal off and synchronous off, plus the connection settings the library makes
//    (--floor-settings), and never syncs: what the statements cost by themselves;
//  - the floor with one sync: the same, then one fsync of the result, the least a durable
//    conversion can do.
// It prints the medians, the ratio library/reference next to its target (--target-reference from
// --large-from snapshots on, --target-reference-small below), library/floor, and library/floor
// with one sync next to --target-floor, each side's peak resident memory, the result's size, and
// the library's peak resident memory at the largest size against --target-rss-mib. With --batch
// it times many small conversions three ways instead: one convert_one process after another, the
// CLI's batch with one job, and the CLI's batch with --jobs jobs (without --cli: xargs -P over
// convert_one).
//
//   conversion_bench [--sizes 1000,10000,100000,400000] [--runs 5]
//                    [--steps upgrade,downgrade,default] [--floor-settings SQL]
//                    [--target-reference 0.5] [--target-reference-small 0.6]
//                    [--large-from 100000] [--target-floor 1.2] [--target-rss-mib 12]
//                    [--work DIR] [--scripts DIR] [--bin DIR] [--tsv FILE]
//   conversion_bench --batch [--batch-count 200] [--batch-size 500] [--jobs 2] [--runs 3]
//                    [--cli PATH] [--work DIR] [--scripts DIR] [--bin DIR] [--tsv FILE]
//
// Peak memory comes from the rusage of each child process (wait4), so every figure is that of
// the conversion's own process. Each timed side starts after sync(), so that no side pays for
// the write-back of another's files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Runs the work to be measured in child processes and turns their wall time and resource usage
// into medians, ratios and table rows. main parses the options and hands them to run_cases or
// run_batch. Both take their source from ensure_session and call the time_* functions, which clear
// the destination, sync and start the clock just before the first measured child. State passes
// between the steps as files under the work directory, with fixed names, so two benchmarks running
// at once need different --work folders. A failed child or system call throws through fail() up to
// main and ends the whole run.
extern char** environ;

namespace {

// Defaults for both modes; parse_options overwrites them. An empty string means "not given":
// scripts is then refused, tsv writes no table, cli makes the batch use xargs, and bin is filled
// from argv[0] before the options are read.
struct Options {
    std::vector<long> sizes{1000, 10000, 100000, 400000};
    std::vector<std::string> steps{"upgrade", "downgrade", "default"};
    int runs = 5;
    std::string work = "build/bench-work";
    std::string scripts;
    std::string bin;
    std::string tsv;
    std::string sqlite3 = "sqlite3";
    // The connection settings the library's conversion makes (keep them in step with
    // conversion/session_converter.cpp), so that the floor differs from the library only by the
    // journal, the syncs and the library's own work.
    std::string floor_settings = "PRAGMA cache_size = -2048; PRAGMA secure_delete = FAST;";
    double target_reference = 0.5;
    double target_reference_small = 0.6;
    // Inclusive bound: a size of exactly 100000 is already held to target_reference, while 10000
    // is held to target_reference_small.
    long large_from = 100000;
    double target_floor = 1.2;
    double target_rss_mib = 12.0;
    bool batch = false;
    int batch_count = 200;
    long batch_size = 500;
    int jobs = 2;
    std::string cli;
};

// The name does three jobs: --steps is matched against it, it selects the script
// reference_<name>.sql, and it labels the output rows. Renaming a step therefore means renaming
// its script too. source_version picks the generated session to start from; major and minor are
// the version convert_one is asked for.
struct Step {
    std::string name;
    std::string source_version;
    int major;
    int minor;
};

// Cases run in this order whatever the order in --steps, which works as a filter. Two steps start
// from the same "2.0" session, so ensure_session generates that file once per size for both.
const Step kSteps[] = {
    {"upgrade", "1.3", 2, 0},
    {"downgrade", "2.0", 1, 3},
    // A request for the version the session already has takes the default migration.
    {"default", "2.0", 2, 0},
};

// One finished child process.
struct ChildResult {
    // The raw wait status, not the exit code; take it apart with WIFEXITED and WEXITSTATUS, as
    // require_success does.
    int status;
    // ru_maxrss as the kernel reports it, which on Linux is in KiB; the printed tables divide it
    // by 1024 to get MiB.
    long max_rss_kb;
};

// One timed run of one side.
struct Sample {
    double seconds;
    long max_rss_kb;
};

// Throws instead of exiting, so that main alone decides on the message prefix and the exit status.
// Code after a call to it is never reached.
[[noreturn]] void fail(const std::string& in_message) {
    throw std::runtime_error(in_message);
}

// Drops empty parts, so "1000,,2000," gives two entries and an empty text gives none. The callers
// can then convert each part without checking for an empty one.
std::vector<std::string> split(const std::string& in_text, char in_separator) {
    std::vector<std::string> parts;
    std::stringstream stream(in_text);
    std::string part;
    while (std::getline(stream, part, in_separator)) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// A failed stat of whatever cause counts as "not there", including a parent folder that cannot be
// searched.
bool file_exists(const std::string& in_path) {
    struct stat info;
    return ::stat(in_path.c_str(), &info) == 0;
}

long long file_size(const std::string& in_path) {
    struct stat info;
    if (::stat(in_path.c_str(), &info) != 0) {
        fail("cannot stat " + in_path + ": " + std::strerror(errno));
    }
    return static_cast<long long>(info.st_size);
}

// Removes the database together with SQLite's side files. A journal left over from an earlier run
// would otherwise sit next to a fresh copy of the same name, and SQLite could take it for that
// copy's own and roll it back into the file. Results of unlink are ignored because most of these
// files normally do not exist.
void remove_session(const std::string& in_path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        ::unlink((in_path + suffix).c_str());
    }
}

// Starts in_argv[0] (searched in PATH) with optional stdin and stdout files and waits for it.
ChildResult run_child(const std::vector<std::string>& in_argv, const std::string& in_stdin = "",
                      const std::string& in_stdout = "") {
    // The redirections are carried out in the child before the program starts, so this process
    // keeps its own stdin and stdout. Where no file is named, the child inherits them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in_stdin.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, in_stdin.c_str(), O_RDONLY, 0);
    }
    if (!in_stdout.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, in_stdout.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // These pointers borrow the characters of in_argv, which stays alive until the function
    // returns. The cast is needed because the spawn interface takes char* although it does not
    // change the arguments; the closing nullptr marks the end of the list.
    std::vector<char*> argv;
    for (const std::string& argument : in_argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Reports a failure through its return value, not through errno, which is why the message
    // below uses spawned. The child gets this process's environment unchanged.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fail("cannot start " + in_argv[0] + ": " + std::strerror(spawned));
    }
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    // wait4 reaps this one child and fills in its usage in a single call, so figures of earlier
    // children do not mix in. A signal that interrupts the wait is no failure, so the call is
    // repeated.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fail("wait4 failed: " + std::string(std::strerror(errno)));
        }
    }
    return ChildResult{status, usage.ru_maxrss};
}

// Success means a normal exit with code 0; death by a signal counts as a failure. The number in
// the message is the raw status: on Linux, exit code 1 shows as 256 and a kill by signal 9 shows
// as 9.
void require_success(const ChildResult& in_result, const std::string& in_what) {
    if (!WIFEXITED(in_result.status) || WEXITSTATUS(in_result.status) != 0) {
        fail(in_what + " failed (status " + std::to_string(in_result.status) + ")");
    }
}

using Clock = std::chrono::steady_clock;

// Wall time from a steady clock, so a change of the system time during a run cannot distort the
// figure. Since run_child returns after the child has ended, process start and exit are included
// for each side.
double seconds_since(Clock::time_point in_start) {
    return std::chrono::duration<double>(Clock::now() - in_start).count();
}

// Takes a copy because sorting would otherwise disturb the caller's order of runs. The input must
// not be empty, which parse_options ensures by refusing --runs below 1. With an odd count it is
// the middle value (3, 1, 2 gives 2), with an even count the mean of the two middle ones (1, 2, 4,
// 9 gives 3).
double median(std::vector<double> in_values) {
    std::sort(in_values.begin(), in_values.end());
    const std::size_t middle = in_values.size() / 2;
    return in_values.size() % 2 == 1 ? in_values[middle]
                                     : (in_values[middle - 1] + in_values[middle]) / 2.0;
}

std::vector<double> seconds_of(const std::vector<Sample>& in_samples) {
    std::vector<double> values;
    for (const Sample& sample : in_samples) {
        values.push_back(sample.seconds);
    }
    return values;
}

// Takes the worst run, not the median, since a memory bound has to hold in all of them.
long peak_rss_of(const std::vector<Sample>& in_samples) {
    long peak = 0;
    for (const Sample& sample : in_samples) {
        peak = std::max(peak, sample.max_rss_kb);
    }
    return peak;
}

// Spread of the runs around their median, as a fraction of it: (max - min) / median.
double spread_of(const std::vector<Sample>& in_samples) {
    // Example: runs of 1.0, 1.1 and 1.3 seconds have the median 1.1, so the spread is 0.3 / 1.1,
    // about 0.27, printed as 27%.
    const std::vector<double> values = seconds_of(in_samples);
    const auto range = std::minmax_element(values.begin(), values.end());
    return (*range.second - *range.first) / median(values);
}

std::string session_path(const Options& in_options, const std::string& in_version, long in_size) {
    return in_options.work + "/sessions/session-" + in_version + "-" + std::to_string(in_size) +
           ".session";
}

// Generates the session once; later runs of the benchmark reuse it.
std::string ensure_session(const Options& in_options, const std::string& in_version, long in_size) {
    // The name carries version and size, and an existing file is taken as it is. After a change to
    // make_session.sh the old files under sessions/ must be deleted before the change shows in the
    // figures.
    const std::string path = session_path(in_options, in_version, in_size);
    if (!file_exists(path)) {
        std::printf("generating %s ...\n", path.c_str());
        // Pushes the message out before the children start, so that it appears ahead of a slow
        // generation and of anything the script prints.
        std::fflush(stdout);
        require_success(run_child({"mkdir", "-p", in_options.work + "/sessions"}), "mkdir");
        require_success(run_child({in_options.scripts + "/make_session.sh", std::to_string(in_size),
                                   in_version, path}),
                        "make_session.sh");
    }
    return path;
}

// Times one convert_one process. Clearing the old result and syncing come before the clock starts,
// and the exit status is checked after it stops, so neither is charged to the library.
Sample time_library(const Options& in_options, const Step& in_step, const std::string& in_source,
                    const std::string& in_destination) {
    remove_session(in_destination);
    ::sync();
    const Clock::time_point start = Clock::now();
    const ChildResult result =
        run_child({in_options.bin + "/convert_one", in_source, in_destination,
                   std::to_string(in_step.major), std::to_string(in_step.minor)});
    const double elapsed = seconds_since(start);
    require_success(result, "convert_one (" + in_step.name + ")");
    return Sample{elapsed, result.max_rss_kb};
}

// Times two processes in a row under one clock: the copy, then the shell that reads the script on
// its stdin.
Sample time_reference(const Options& in_options, const Step& in_step, const std::string& in_source,
                      const std::string& in_destination) {
    remove_session(in_destination);
    ::sync();
    const std::string script = in_options.scripts + "/reference_" + in_step.name + ".sql";
    const Clock::time_point start = Clock::now();
    const ChildResult copy = run_child({"cp", in_source, in_destination});
    // Checked before the shell starts, because sqlite3 would create a missing database itself and
    // the statements would then run on an empty file.
    require_success(copy, "cp");
    // -bail ends the shell at the first failing statement with a nonzero status; without it a
    // broken script could run on and be timed as if it had done the whole job. The shell's output
    // goes to /dev/null, so it does not mix with the table.
    const ChildResult shell =
        run_child({in_options.sqlite3, "-bail", in_destination}, script, "/dev/null");
    const double elapsed = seconds_since(start);
    require_success(shell, "sqlite3 " + script);
    // The two processes do not run at the same time, so the peak of this side is the larger of the
    // two, not their sum.
    return Sample{elapsed, std::max(copy.max_rss_kb, shell.max_rss_kb)};
}

// The floor; with in_synced, the result is then forced to the device once.
Sample time_floor(const Options& in_options, const Step& in_step, const std::string& in_source,
                  const std::string& in_destination, bool in_synced) {
    // Required here, not just tidy: floor_one creates its destination with O_EXCL and fails when
    // the file already exists.
    remove_session(in_destination);
    ::sync();
    const std::string script = in_options.scripts + "/reference_" + in_step.name + ".sql";
    std::vector<std::string> argv{in_options.bin + "/floor_one"};
    // floor_one looks for --sync as its very first argument, so it has to go in before the paths.
    if (in_synced) {
        argv.insert(argv.end(), {"--sync", "fsync"});
    }
    argv.insert(argv.end(), {in_source, in_destination, script});
    // Passed as one argument after the script. floor_one runs it before the script in spite of
    // that order, so the settings are in force for all of the script's statements. With
    // --floor-settings "" the argument is left out.
    if (!in_options.floor_settings.empty()) {
        argv.push_back(in_options.floor_settings);
    }
    const Clock::time_point start = Clock::now();
    const ChildResult result = run_child(argv, "", "/dev/null");
    const double elapsed = seconds_since(start);
    require_success(result, "floor_one " + script);
    return Sample{elapsed, result.max_rss_kb};
}

// The one-minute load average, as /proc/loadavg gives it ("?" where there is none): the machine
// is shared, so each figure is printed with the load it was measured under.
std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one_minute;
    return file >> one_minute ? one_minute : std::string("?");
}

// "0.64 <=0.70 yes": a ratio, its target and whether it is met.
std::string against(double in_ratio, double in_target) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f <=%.2f %-3s", in_ratio, in_target,
                  in_ratio <= in_target ? "yes" : "NO");
    return text;
}

// Returns nullptr when no table was asked for, so callers test the result before writing;
// otherwise the caller closes the file. Rows are appended to an existing table without a new
// header. The two modes have different columns, so each needs a file of its own.
FILE* open_tsv(const Options& in_options, const char* in_header) {
    if (in_options.tsv.empty()) {
        return nullptr;
    }
    // Must be asked before fopen, since mode "a" creates the file and it would then never look
    // new.
    const bool fresh = !file_exists(in_options.tsv);
    FILE* file = std::fopen(in_options.tsv.c_str(), "a");
    if (file == nullptr) {
        fail("cannot write " + in_options.tsv);
    }
    if (fresh) {
        std::fprintf(file, "%s\n", in_header);
    }
    return file;
}

void run_cases(const Options& in_options) {
    // The first columns are those of earlier versions of this table (docs/performance.gnuplot
    // reads them by position); the floor's come last.
    FILE* tsv = open_tsv(in_options,
                         "step\tn\tsource_bytes\truns\tlibrary_s\treference_s\tratio\t"
                         "library_rss_kb\treference_rss_kb\tlibrary_bytes\treference_bytes\t"
                         "library_spread\treference_spread\tfloor_s\tlibrary_over_floor\t"
                         "floor_rss_kb\tfloor_bytes\tfloor_spread\tsynced_floor_s\t"
                         "library_over_synced_floor");
    // The three %s after "synchronous=OFF" form one optional phrase: with settings they print as ,
    // then "...", and without them all three are empty.
    std::printf(
        "library: KVTR_ConvertSession (convert_one); reference: cp + sqlite3 shell; floor: "
        "copy + the same statements in one process,\n"
        "journal_mode=OFF, synchronous=OFF%s%s%s, no sync; flr+1: the floor and one fsync of the "
        "result; medians of %d runs, order rotating;\n"
        "times in s, sizes and peak RSS in MiB, spread = (slowest - fastest) / median, "
        "load = one-minute load average after the case\n",
        in_options.floor_settings.empty() ? "" : ", then \"", in_options.floor_settings.c_str(),
        in_options.floor_settings.empty() ? "" : "\"", in_options.runs);
    // The widths here mirror those of the row printed for each case below; change both together.
    std::printf("%-9s %7s %8s %8s %8s %8s %8s  %-18s %9s  %-18s %8s %8s %8s %8s  %s\n", "step", "N",
                "src MiB", "lib s", "ref s", "floor s", "flr+1 s", "lib/ref target", "lib/floor",
                "lib/flr+1 target", "lib RSS", "ref RSS", "flr RSS", "res MiB",
                "spread lib/ref/floor   load");
    // Found in a pass of its own because --sizes may come in any order, and the loop below has to
    // know for each size whether it is the largest.
    long largest = 0;
    for (const long size : in_options.sizes) {
        largest = std::max(largest, size);
    }
    long largest_rss_kb = 0;
    for (const long size : in_options.sizes) {
        for (const Step& step : kSteps) {
            if (std::find(in_options.steps.begin(), in_options.steps.end(), step.name) ==
                in_options.steps.end()) {
                continue;
            }
            const std::string source = ensure_session(in_options, step.source_version, size);
            const std::string library_out = in_options.work + "/library.session";
            const std::string reference_out = in_options.work + "/reference.session";
            const std::string floor_out = in_options.work + "/floor.session";
            // Each run adds one sample to each of the four lists, so all of them end up with
            // in_options.runs entries.
            std::vector<Sample> library;
            std::vector<Sample> reference;
            std::vector<Sample> floor_samples;
            std::vector<Sample> synced_floor;
            for (int run = 0; run < in_options.runs; ++run) {
                // Rotate which side goes first, so that none always follows the same other.
                for (int turn = 0; turn < 4; ++turn) {
                    // Run 0 goes library, reference, floor, synced floor; run 1 starts with the
                    // reference and ends with the library; run 4 is like run 0 again. With the
                    // default of 5 runs the library therefore goes first twice and each other side
                    // once.
                    switch ((run + turn) % 4) {
                        case 0:
                            library.push_back(time_library(in_options, step, source, library_out));
                            break;
                        case 1:
                            reference.push_back(
                                time_reference(in_options, step, source, reference_out));
                            break;
                        case 2:
                            floor_samples.push_back(
                                time_floor(in_options, step, source, floor_out, false));
                            break;
                        default:
                            synced_floor.push_back(
                                time_floor(in_options, step, source, floor_out, true));
                            break;
                    }
                }
            }
            const double library_s = median(seconds_of(library));
            const double reference_s = median(seconds_of(reference));
            const double floor_s = median(seconds_of(floor_samples));
            const double synced_floor_s = median(seconds_of(synced_floor));
            const double target_reference = size >= in_options.large_from
                                                ? in_options.target_reference
                                                : in_options.target_reference_small;
            // Sizes are read after the last run, when the results of that run are still in place;
            // the removal at the end of the case must stay behind this. Both floor sides write to
            // floor_out, so its size is that of whichever ran last.
            const long long library_bytes = file_size(library_out);
            const long long reference_bytes = file_size(reference_out);
            const long long floor_bytes = file_size(floor_out);
            const long long source_bytes = file_size(source);
            // The memory target is judged at the largest size alone, over all steps that run
            // there.
            if (size == largest) {
                largest_rss_kb = std::max(largest_rss_kb, peak_rss_of(library));
            }
            // The strings built by against() and load_average() are temporaries that live until
            // the end of this call, so passing their c_str() is valid here but storing it would
            // not be.
            std::printf(
                "%-9s %7ld %8.1f %8.3f %8.3f %8.3f %8.3f  %-18s %9.2f  %-18s %8.1f %8.1f %8.1f "
                "%8.1f  %3.0f%% / %3.0f%% / %3.0f%%  %s\n",
                step.name.c_str(), size, source_bytes / 1048576.0, library_s, reference_s, floor_s,
                synced_floor_s, against(library_s / reference_s, target_reference).c_str(),
                library_s / floor_s,
                against(library_s / synced_floor_s, in_options.target_floor).c_str(),
                peak_rss_of(library) / 1024.0, peak_rss_of(reference) / 1024.0,
                peak_rss_of(floor_samples) / 1024.0, library_bytes / 1048576.0,
                100.0 * spread_of(library), 100.0 * spread_of(reference),
                100.0 * spread_of(floor_samples), load_average().c_str());
            // The table has one size column, filled from the library's result. This extra line
            // appears when another side's file differs from it in size.
            if (library_bytes != reference_bytes || library_bytes != floor_bytes) {
                std::printf("          (result sizes: reference %.1f MiB, floor %.1f MiB)\n",
                            reference_bytes / 1048576.0, floor_bytes / 1048576.0);
            }
            std::fflush(stdout);
            if (tsv != nullptr) {
                // The values must follow the order of the header given to open_tsv; nothing checks
                // one against the other.
                std::fprintf(tsv,
                             "%s\t%ld\t%lld\t%d\t%.4f\t%.4f\t%.4f\t%ld\t%ld\t%lld\t%lld\t%.4f\t%."
                             "4f\t%.4f\t%.4f\t%ld\t%lld\t%.4f\t%.4f\t%.4f\n",
                             step.name.c_str(), size, source_bytes, in_options.runs, library_s,
                             reference_s, library_s / reference_s, peak_rss_of(library),
                             peak_rss_of(reference), library_bytes, reference_bytes,
                             spread_of(library), spread_of(reference), floor_s, library_s / floor_s,
                             peak_rss_of(floor_samples), floor_bytes, spread_of(floor_samples),
                             synced_floor_s, library_s / synced_floor_s);
                // Writes each row out as soon as its case is done, so an interrupted benchmark
                // keeps the cases already measured.
                std::fflush(tsv);
            }
            remove_session(library_out);
            remove_session(reference_out);
            remove_session(floor_out);
        }
    }
    // Stays 0 when no step ran at the largest size, for instance with a --steps list that matches
    // none; the verdict is then left out.
    if (largest_rss_kb > 0) {
        const double mib = largest_rss_kb / 1024.0;
        std::printf(
            "library peak RSS at N = %ld (largest of every step and run): %.1f MiB, "
            "target <=%.0f MiB: %s\n",
            largest, mib, in_options.target_rss_mib,
            mib <= in_options.target_rss_mib ? "yes" : "NO");
    }
    if (tsv != nullptr) {
        std::fclose(tsv);
    }
}

// --- batch ---------------------------------------------------------------------------------

std::string batch_name(int in_index) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.session", in_index);
    return name;
}

// Deletes the folder with all its contents and makes it again empty, along with missing parents.
// run_batch relies on the latter to bring the batch folder itself into being.
void reset_directory(const std::string& in_path) {
    require_success(run_child({"rm", "-rf", in_path}), "rm");
    require_success(run_child({"mkdir", "-p", in_path}), "mkdir");
}

// The baseline without parallelism: each process has ended before the next one starts, so the
// total includes one process start per file. The arguments "2", "0" ask for the same version as
// the --to 2.0 of the CLI's batch.
double time_one_after_another(const Options& in_options, const std::string& in_inputs,
                              const std::string& in_outputs) {
    reset_directory(in_outputs);
    ::sync();
    const Clock::time_point start = Clock::now();
    for (int index = 0; index < in_options.batch_count; ++index) {
        require_success(
            run_child({in_options.bin + "/convert_one", in_inputs + "/" + batch_name(index),
                       in_outputs + "/" + batch_name(index), "2", "0"}),
            "convert_one");
    }
    return seconds_since(start);
}

// The CLI's batch with in_jobs conversions at a time, or xargs -P over convert_one without a CLI.
double time_parallel(const Options& in_options, int in_jobs, const std::string& in_inputs,
                     const std::string& in_outputs, const std::string& in_xargs_input) {
    // Emptied outside the timed part. It also gives the check at the end its meaning, since a file
    // from an earlier run could otherwise stand in for one this run did not write.
    reset_directory(in_outputs);
    ::sync();
    const Clock::time_point start = Clock::now();
    if (!in_options.cli.empty()) {
        // Version and application type have to agree with the other ways of converting:
        // convert_one gets 2 and 0, and uses application type 1 when none is given. Otherwise the
        // batch figures would compare different work.
        std::vector<std::string> argv{in_options.cli,
                                      "batch",
                                      "-q",
                                      "--to",
                                      "2.0",
                                      "--out-dir",
                                      in_outputs,
                                      "--app-type",
                                      "1",
                                      "-j",
                                      std::to_string(in_jobs)};
        for (int index = 0; index < in_options.batch_count; ++index) {
            argv.push_back(in_inputs + "/" + batch_name(index));
        }
        require_success(run_child(argv, "", "/dev/null"), "session-convert batch");
    } else {
        // -L 1 turns each line of the list into one convert_one call, with the line's four words
        // as its arguments, and -P sets how many run at once. xargs returns after all of them have
        // ended, so the elapsed time covers the whole batch.
        require_success(run_child({"xargs", "-P", std::to_string(in_jobs), "-L", "1",
                                   in_options.bin + "/convert_one"},
                                  in_xargs_input),
                        "xargs convert_one");
    }
    const double elapsed = seconds_since(start);
    // Looks for each result by name after the clock has stopped, so that a tool that reports
    // success but skips files does not pass as a fast one.
    for (int index = 0; index < in_options.batch_count; ++index) {
        if (!file_exists(in_outputs + "/" + batch_name(index))) {
            fail("the batch left no " + in_outputs + "/" + batch_name(index));
        }
    }
    return elapsed;
}

void run_batch(const Options& in_options) {
    const std::string source = ensure_session(in_options, "1.3", in_options.batch_size);
    const std::string inputs = in_options.work + "/batch/in";
    const std::string outputs = in_options.work + "/batch/out";
    const std::string xargs_input = in_options.work + "/batch/xargs.txt";
    // Comes before the list is opened because it also creates the batch folder, where xargs.txt
    // goes.
    reset_directory(inputs);
    {
        // The block ends the stream's life, which flushes and closes the list before xargs reads
        // it.
        std::ofstream lines(xargs_input);
        for (int index = 0; index < in_options.batch_count; ++index) {
            require_success(run_child({"cp", source, inputs + "/" + batch_name(index)}), "cp");
            // One line per file, for example "in/000.session out/000.session 2 0" with the full
            // folders in front: source, destination, major and minor in the order convert_one
            // expects.
            lines << inputs << "/" << batch_name(index) << ' ' << outputs << "/"
                  << batch_name(index) << " 2 0\n";
        }
    }
    // Three ways through the same files, in a rotating order from run to run: one convert_one
    // process per file, the parallel tool with one job, and with in_options.jobs jobs.
    std::vector<double> loop;
    std::vector<double> one_job;
    std::vector<double> parallel;
    const std::string load_before = load_average();
    for (int run = 0; run < in_options.runs; ++run) {
        for (int turn = 0; turn < 3; ++turn) {
            // Run 0 goes loop, one job, parallel; run 1 goes one job, parallel, loop; run 2 starts
            // with parallel. Each way leads once in three runs, which is also the default number
            // of runs in parse_options' sense of --runs 3.
            switch ((run + turn) % 3) {
                case 0:
                    loop.push_back(time_one_after_another(in_options, inputs, outputs));
                    break;
                case 1:
                    one_job.push_back(time_parallel(in_options, 1, inputs, outputs, xargs_input));
                    break;
                default:
                    parallel.push_back(
                        time_parallel(in_options, in_options.jobs, inputs, outputs, xargs_input));
                    break;
            }
        }
    }
    const std::string tool = in_options.cli.empty() ? "xargs convert_one" : "session-convert batch";
    const double loop_s = median(loop);
    const double one_job_s = median(one_job);
    const double parallel_s = median(parallel);
    std::printf(
        "batch: %d sessions of N = %ld (%.2f MiB each), %d runs, medians, load average "
        "%s at the start, %s at the end\n",
        in_options.batch_count, in_options.batch_size, file_size(source) / 1048576.0,
        in_options.runs, load_before.c_str(), load_average().c_str());
    std::printf("  %-34s %8.3f s  %7.1f sessions/s\n", "convert_one, one after another:", loop_s,
                in_options.batch_count / loop_s);
    std::printf("  %-34s %8.3f s  %7.1f sessions/s\n", (tool + " -j 1:").c_str(), one_job_s,
                in_options.batch_count / one_job_s);
    std::printf("  %-34s %8.3f s  %7.1f sessions/s\n",
                (tool + " -j " + std::to_string(in_options.jobs) + ":").c_str(), parallel_s,
                in_options.batch_count / parallel_s);
    // Both factors divide the slower way's median by the parallel one. With 10 s for the loop, 8 s
    // for one job and 5 s for the parallel run it prints 1.60x over -j 1 and 2.00x over the loop.
    std::printf("  speed-up of -j %d: %.2fx over -j 1, %.2fx over the convert_one loop\n",
                in_options.jobs, one_job_s / parallel_s, loop_s / parallel_s);
    std::printf("batch figure: %s -j %d, %d sessions of N = %ld: %.1f files/s (median %.3f s)\n",
                tool.c_str(), in_options.jobs, in_options.batch_count, in_options.batch_size,
                in_options.batch_count / parallel_s, parallel_s);
    FILE* tsv = open_tsv(in_options,
                         "tool\tjobs\tcount\tn\truns\tloop_s\tone_job_s\tparallel_s\t"
                         "speedup_over_one_job\tspeedup_over_loop");
    if (tsv != nullptr) {
        std::fprintf(tsv, "%s\t%d\t%d\t%ld\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", tool.c_str(),
                     in_options.jobs, in_options.batch_count, in_options.batch_size,
                     in_options.runs, loop_s, one_job_s, parallel_s, one_job_s / parallel_s,
                     loop_s / parallel_s);
        std::fclose(tsv);
    }
    // Removes the inputs, the results and the list, but not the generated source, which lives
    // under sessions/ and is reused by the next benchmark.
    require_success(run_child({"rm", "-rf", in_options.work + "/batch"}), "rm");
}

// --- options -------------------------------------------------------------------------------

std::string directory_of(const std::string& in_path) {
    const std::size_t slash = in_path.rfind('/');
    return slash == std::string::npos ? "." : in_path.substr(0, slash);
}

Options parse_options(int argc, char** argv) {
    Options options;
    options.bin = directory_of(argv[0]);
    // Takes the index by reference and moves it onto the value, so the loop's own increment then
    // goes on to the next option. Called on the last argument, it fails and names the option that
    // lacks its value.
    const auto value = [&](int& index) -> std::string {
        if (index + 1 >= argc) {
            fail(std::string("missing value after ") + argv[index]);
        }
        return argv[++index];
    };
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--sizes") {
            // A given list replaces the default sizes instead of adding to them. Text that is no
            // number makes std::stol throw, which main reports like any other error.
            options.sizes.clear();
            for (const std::string& size : split(value(index), ',')) {
                options.sizes.push_back(std::stol(size));
            }
        } else if (option == "--steps") {
            options.steps = split(value(index), ',');
        } else if (option == "--runs") {
            options.runs = std::stoi(value(index));
        } else if (option == "--work") {
            options.work = value(index);
        } else if (option == "--scripts") {
            options.scripts = value(index);
        } else if (option == "--bin") {
            options.bin = value(index);
        } else if (option == "--tsv") {
            options.tsv = value(index);
        } else if (option == "--sqlite3") {
            options.sqlite3 = value(index);
        } else if (option == "--floor-settings") {
            options.floor_settings = value(index);
        } else if (option == "--target-reference") {
            options.target_reference = std::stod(value(index));
        } else if (option == "--target-reference-small") {
            options.target_reference_small = std::stod(value(index));
        } else if (option == "--large-from") {
            options.large_from = std::stol(value(index));
        } else if (option == "--target-floor") {
            options.target_floor = std::stod(value(index));
        } else if (option == "--target-rss-mib") {
            options.target_rss_mib = std::stod(value(index));
        } else if (option == "--batch") {
            options.batch = true;
        } else if (option == "--batch-count") {
            options.batch_count = std::stoi(value(index));
        } else if (option == "--batch-size") {
            options.batch_size = std::stol(value(index));
        } else if (option == "--jobs") {
            options.jobs = std::stoi(value(index));
        } else if (option == "--cli") {
            options.cli = value(index);
        } else {
            fail("unknown option " + option);
        }
    }
    if (options.scripts.empty()) {
        fail("--scripts DIR (the folder of make_session.sh and the reference scripts) is required");
    }
    // At least one sample per side is needed, because median and spread_of read elements without
    // checking for an empty list.
    if (options.runs < 1) {
        fail("--runs must be at least 1");
    }
    return options;
}

}  // namespace

// Exit status 0 means that the measurements were completed, not that the targets were met; a
// missed target shows as "NO" in the output. Bad options, failed children and system errors all
// arrive here as exceptions and give 1.
int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);
        if (options.batch) {
            run_batch(options);
        } else {
            run_cases(options);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "conversion_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
