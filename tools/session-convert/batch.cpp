/*
 * Plans the conversion of many session files into one folder, then runs each in a child process of
 * this same program. plan_batch fixes the output paths, settles the items that need no child and
 * collects refusals, which run_batch does not look at. Worker threads in run_batch take items by
 * index, and each outcome goes into the slot of its item, so results keep the order of the inputs.
 * A child's JSON report on standard output decides its outcome; how the process ended counts only
 * when no report can be read.
 */
#include "batch.h"

#include "json_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace session_convert {

namespace fs = std::filesystem;

namespace {

// This very program, to run one conversion per child.
std::string own_executable() {
    // An unreadable link gives an empty string, which run_batch turns into an error for each item
    // that would need a child.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

// An unnamed temporary file for a child's output, closed on exec in every other child.
int anonymous_file() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern =
        std::string(folder && *folder ? folder : "/tmp") + "/session-convert-batch-XXXXXX";
    // The name is removed at once, so the file lasts only as long as a descriptor to it is open
    // and needs no cleanup after a crash.
    const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(pattern.c_str());
    }
    return fd;
}

std::string read_all(int in_fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // The child writes through a duplicate of this descriptor and so moves the shared file
        // offset to the end; reading from explicit offsets still starts at byte 0. An error ends
        // the loop as the end of the file does, with the text read so far.
        const ssize_t got = ::pread(in_fd, buffer, sizeof buffer, offset);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

// Also builds the skipped outcomes, by in_status. The destination is empty when the item has no
// output path yet, as for a folder.
ConvertOutcome failed(const BatchItem& in_item, Status in_status, std::string in_message,
                      std::string in_diagnostic = "") {
    ConvertOutcome outcome;
    outcome.source = in_item.input;
    outcome.destination = in_item.output;
    outcome.status = in_status;
    outcome.message = std::move(in_message);
    outcome.diagnostic = std::move(in_diagnostic);
    return outcome;
}

// Owns both descriptors of one child's output. Either may have failed to open, so each is checked
// by itself before closing; a copy would close them twice.
class ChildFiles {
  public:
    ChildFiles() : out(anonymous_file()), err(anonymous_file()) {}
    ~ChildFiles() {
        if (out >= 0) {
            ::close(out);
        }
        if (err >= 0) {
            ::close(err);
        }
    }
    ChildFiles(const ChildFiles&) = delete;
    ChildFiles& operator=(const ChildFiles&) = delete;
    bool ok() const { return out >= 0 && err >= 0; }

    const int out;
    const int err;
};

// Runs `convert --json` for one item in a child process and reads its report.
ConvertOutcome convert_in_child(const std::string& in_executable, const BatchItem& in_item,
                                const BatchOptions& in_options, const std::atomic<bool>& in_stop) {
    std::vector<std::string> arguments = {
        in_executable, "convert", "--json", "--to",
        std::to_string(in_options.target.major) + "." + std::to_string(in_options.target.minor)};
    if (in_options.application_type) {
        arguments.push_back("--app-type");
        arguments.push_back(std::to_string(*in_options.application_type));
    }
    if (in_options.force) {
        arguments.push_back("--force");
    }
    // The files last, after "--": a file name starting with '-' is still a file name.
    arguments.insert(arguments.end(), {"--", in_item.input, in_item.output});
    // These pointers lead into the strings of arguments, which must not change or go away before
    // the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);

    ChildFiles files;
    if (!files.ok()) {
        return failed(in_item, Status::error,
                      "cannot convert '" + in_item.input +
                          "': no temporary file for the worker's report: " + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates made in the child do not carry close-on-exec, so it keeps its output on
    // descriptors 1 and 2 while the originals close.
    posix_spawn_file_actions_adddup2(&actions, files.out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, files.err, STDERR_FILENO);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, in_executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned)
    // below.
    if (spawned != 0) {
        return failed(
            in_item, Status::error,
            "cannot start a worker for '" + in_item.input + "': " + std::strerror(spawned));
    }
    int wait_status = 0;
    // A signal can interrupt the wait; giving up then would read the report too early and leave
    // the child unreaped.
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }

    const std::string report = read_all(files.out);
    // With false as the last argument, malformed or empty text gives a discarded value instead of
    // an exception. A report that can be read wins whatever the exit status, so a child can
    // describe its own failure.
    if (const auto parsed = nlohmann::ordered_json::parse(report, nullptr, false);
        !parsed.is_discarded()) {
        if (auto outcome = outcome_from_json(parsed)) {
            return *outcome;
        }
    }
    // The child ended without its report: whatever it left under its temporary name goes.
    remove_with_companions(temporary_output_path(in_item.output, child));
    // Death by a signal counts as an interruption only once a stop was requested; otherwise it is
    // an error, for example "signal 9" after SIGKILL.
    if (WIFSIGNALED(wait_status) && in_stop.load()) {
        return failed(in_item, Status::skipped, "'" + in_item.input + "': interrupted");
    }
    const std::string how = WIFSIGNALED(wait_status)
                                ? "signal " + std::to_string(WTERMSIG(wait_status))
                                : "exit status " + std::to_string(WEXITSTATUS(wait_status));
    return failed(in_item, Status::error,
                  "the conversion of '" + in_item.input + "' ended abnormally (" + how + ")",
                  read_all(files.err));
}

// stat follows symbolic links, so a link to a session has the identity of the session itself. A
// path that cannot be examined, such as an output not made yet, has none.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& in_path) {
    struct stat status;
    if (::stat(in_path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return std::make_pair(status.st_dev, status.st_ino);
}

}  // namespace

BatchPlan plan_batch(const BatchOptions& in_options) {
    BatchPlan plan;
    std::map<std::string, std::string> input_of_output;
    // Inputs by device and inode: an output is the same file as an input however it is spelled.
    std::map<std::pair<dev_t, ino_t>, std::string> input_of_identity;
    // All inputs are recorded before any output is checked, so that an output is also compared
    // with inputs later in the list.
    for (const std::string& input : in_options.inputs) {
        if (const auto identity = file_identity(input)) {
            input_of_identity.emplace(*identity, input);
        }
    }
    for (const std::string& input : in_options.inputs) {
        BatchItem item;
        item.input = input;
        const std::string name = fs::path(input).filename().string();
        std::error_code error;
        // A trailing slash, as in "shows/", leaves an empty filename. A missing input is no folder
        // and goes on to the conversion.
        if (name.empty() || name == "." || name == ".." || fs::is_directory(input, error)) {
            item.decided =
                failed(item, Status::error, "'" + input + "' is a folder, not a session file");
            plan.items.push_back(std::move(item));
            continue;
        }
        item.output = (fs::path(in_options.out_dir) / name).string();

        // With the folder "out", "a/x.session" and "b/x.session" both give "out/x.session": the
        // second is not inserted, and earlier points to the first. The same input listed twice is
        // refused in this way too.
        const auto [earlier, inserted] = input_of_output.emplace(item.output, input);
        if (!inserted) {
            plan.refusals.push_back("'" + earlier->second + "' and '" + input +
                                    "' would both be written to '" + item.output +
                                    "'; convert them into different folders");
        }
        if (const auto identity = file_identity(item.output)) {
            const auto overwritten = input_of_identity.find(*identity);
            if (overwritten != input_of_identity.end()) {
                plan.refusals.push_back("'" + item.output + "' would overwrite the input '" +
                                        overwritten->second + "'; choose another --out-dir");
            }
        }
        // symlink_status looks at the link itself, so even a dangling link at the output path
        // counts as existing.
        if (!in_options.force && fs::exists(fs::symlink_status(item.output, error))) {
            item.decided = failed(item, Status::skipped,
                                  "'" + item.output + "' exists; add --force to replace it");
        }
        plan.items.push_back(std::move(item));
    }
    return plan;
}

std::vector<ConvertOutcome> run_batch(const BatchPlan& in_plan, const BatchOptions& in_options,
                                      Progress& in_progress, const std::atomic<bool>& in_stop) {
    const std::string executable = own_executable();
    std::vector<ConvertOutcome> outcomes(in_plan.items.size());
    std::mutex next_mutex;
    std::size_t next = 0;

    const auto work = [&] {
        for (;;) {
            std::size_t index;
            {
                // The lock covers only the choice of an index. Outcomes need none: the vector has
                // its full size from the start, and no two threads get the same slot.
                std::lock_guard<std::mutex> lock(next_mutex);
                if (next == in_plan.items.size()) {
                    return;
                }
                index = next++;
            }
            const BatchItem& item = in_plan.items[index];
            if (item.decided) {
                outcomes[index] = *item.decided;
            } else if (in_stop.load()) {
                // A stop does not end the loop: the remaining items are still taken, without
                // starting children, so each one gets an outcome.
                outcomes[index] =
                    failed(item, Status::skipped, "'" + item.input + "': interrupted");
            } else if (executable.empty()) {
                outcomes[index] = failed(item, Status::error,
                                         "cannot convert '" + item.input +
                                             "': this program cannot find its own executable");
            } else {
                outcomes[index] = convert_in_child(executable, item, in_options, in_stop);
            }
            // Called outside the lock by whichever worker is done, so calls can overlap and come
            // in the order of finishing.
            in_progress.file_done(outcomes[index]);
        }
    };

    // No more threads than items: 8 jobs for 3 items give 3. Zero jobs or an empty plan still give
    // one, which returns at once when there is nothing to take.
    const unsigned workers = std::max(
        1u, std::min<unsigned>(in_options.jobs, static_cast<unsigned>(in_plan.items.size())));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back(work);
    }
    // The workers use this function's locals by reference, so all must end before it returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}

}  // namespace session_convert
