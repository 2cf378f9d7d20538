/*
 * Runs the tool under test in a child process and hands back its exit code and captured output as
 * a ToolRun. Each way of running builds an argv, forks, redirects the child's standard streams and
 * ends in exec_tool(), while the parent reaps the child and collects the text. One-shot runs
 * capture both streams in scratch files; RunningTool reads standard error through a pipe, so a
 * test can follow and signal a live tool; the terminal run reads everything from a
 * pseudo-terminal. RunningTool reaps its child once, in pause(), finish() or the destructor, and
 * m_pid and m_ended_status record whether that has happened.
 */
#include "cli/tool_runner.h"

#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace cli_test {

namespace {

// The result borrows the characters of both parameters, so they must outlive it and stay
// unmodified until exec. The arguments are taken as non-const because execv wants char*, which is
// why callers pass a local copy. The closing null pointer is how execv finds the end.
std::vector<char*> argv_of(const std::string& in_program, std::vector<std::string>& in_arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(in_program.c_str()));
    for (std::string& argument : in_arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

// In the child: enter the folder and run the tool; never returns.
[[noreturn]] void exec_tool(const std::string& in_folder, std::vector<char*>& in_argv) {
    // Setup failures show up as exit codes: 125 for the folder, 126 for a failed exec. _exit skips
    // the exit handlers and stdio buffers that the fork copied from the test process.
    if (!in_folder.empty() && ::chdir(in_folder.c_str()) != 0) {
        ::_exit(125);
    }
    ::execv(in_argv[0], in_argv.data());
    ::_exit(126);
}

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137. A
// status that is neither, such as a stop, gives -1.
int exit_code_of(int in_status) {
    if (WIFEXITED(in_status)) {
        return WEXITSTATUS(in_status);
    }
    if (WIFSIGNALED(in_status)) {
        return 128 + WTERMSIG(in_status);
    }
    return -1;
}

// Reaps the child, so it may succeed only once per process. A signal that interrupts the wait just
// restarts it.
int wait_for(pid_t in_child) {
    int status = 0;
    while (::waitpid(in_child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return exit_code_of(status);
}

// Rewinds first, because the child wrote through a duplicate of this descriptor and the two share
// one file offset, left at the end of the output. A read error ends the loop like end of file,
// returning what was gathered.
std::string read_fd(int in_fd) {
    std::string text;
    char buffer[4096];
    ::lseek(in_fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::read(in_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// An unnamed temporary file.
int scratch_file() {
    char pattern[] = "/tmp/cli-test-output-XXXXXX";
    // mkostemp writes the chosen name into the array, so it cannot be a string literal.
    // Close-on-exec drops this descriptor in the tool, but the copies made by dup2 do not inherit
    // the flag and stay open as its output streams.
    const int fd = ::mkostemp(pattern, O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot make a temporary file");
    }
    ::unlink(pattern);
    return fd;
}

}  // namespace

std::string tool_path() {
    return SESSION_CONVERT_BIN;
}

namespace {

#ifdef SESSION_CONVERT_STAGE_DIR
// A copy of the staged tool and of the shared libraries installed beside it, in a fresh folder
// that every user may enter (mode 0755, under the temporary folder), removed with it. An
// unprivileged run executes the copy: the build tree may lie in a folder that other users cannot
// enter (a checkout in a 0700 home), where uid 65534 could not execute the staged tool. The copy
// keeps the install's layout, so the tool's RUNPATH, relative to the binary, finds the copied
// library and the run needs no variable of its own.
class ReachableInstall {
  public:
    ReachableInstall() {
        namespace fs = std::filesystem;
        const fs::path stage = SESSION_CONVERT_STAGE_DIR;
        const fs::path root = m_dir.path();
        const fs::path bin_dir = root / SESSION_CONVERT_BIN_SUBDIR;
        const fs::path lib_dir = root / SESSION_CONVERT_LIB_SUBDIR;
        fs::create_directories(bin_dir);
        fs::create_directories(lib_dir);
        m_program = (bin_dir / fs::path(tool_path()).filename()).string();
        fs::copy_file(tool_path(), m_program);
        for (const fs::directory_entry& entry :
             fs::directory_iterator(stage / SESSION_CONVERT_LIB_SUBDIR)) {
            // The library under each of its names: the file and the links to it.
            if (entry.path().filename().string().find(".so") != std::string::npos) {
                // Links stay links, so a relative link between library names resolves inside the
                // copy.
                fs::copy(entry.path(), lib_dir / entry.path().filename(),
                         fs::copy_options::copy_symlinks);
            }
        }
        // Modes are set explicitly: 0644 for plain files, 0755 for folders and the program.
        const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read;
        const fs::perms runnable =
            readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            // Setting permissions on a link would change its target instead.
            if (!entry.is_symlink()) {
                const bool folder = entry.is_directory();
                fs::permissions(entry.path(),
                                folder || entry.path() == m_program ? runnable : readable);
            }
        }
        // The recursive walk yields only what lies below the root, so the root needs its own call.
        fs::permissions(root, runnable);
    }

    const std::string& program() const { return m_program; }

  private:
    test_support::TempDir m_dir;
    std::string m_program;
};
#endif

}  // namespace

ToolRun run_tool(const std::vector<std::string>& in_arguments, const std::string& in_folder) {
    return run_tool_with(in_arguments, in_folder, RunSetup());
}

namespace {

// In the child, before exec: standard input and output as the setup asks, limits, closed
// descriptors.
void apply_setup(const RunSetup& in_setup) {
    // These paths are opened before exec_tool() changes folder, so relative ones resolve against
    // the test's own working folder.
    if (!in_setup.stdin_path.empty()) {
        const int fd = ::open(in_setup.stdin_path.c_str(), O_RDONLY);
        ::dup2(fd, STDIN_FILENO);
    }
    if (!in_setup.stdout_path.empty()) {
        const int fd = ::open(in_setup.stdout_path.c_str(), O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
    }
    if (in_setup.stdout_broken_pipe) {
        // With the only read end closed, a write to standard output raises SIGPIPE, or fails with
        // EPIPE if that signal is ignored.
        int ends[2];
        if (::pipe(ends) != 0) {
            ::_exit(124);
        }
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
    }
    // A negative value means no limit, while 0 forbids any file growth. The limit also covers
    // captured output, since that goes to regular files.
    if (in_setup.file_size_limit >= 0) {
        const rlim_t limit = static_cast<rlim_t>(in_setup.file_size_limit);
        const struct rlimit limits = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &limits);
    }
    // Comes after the redirections, so a test can close even a standard stream that was just set
    // up.
    for (const int fd : in_setup.closed_descriptors) {
        ::close(fd);
    }
    for (const auto& variable : in_setup.environment) {
        ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    // The user id goes last: once it is given up, the process may no longer change its groups. The
    // folder change follows this, so uid 65534 must be able to enter the run's folder.
    if (in_setup.unprivileged &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(125);
    }
}

}  // namespace

ToolRun run_tool_with(const std::vector<std::string>& in_arguments, const std::string& in_folder,
                      const RunSetup& in_setup) {
    std::vector<std::string> arguments = in_arguments;
#ifdef SESSION_CONVERT_STAGE_DIR
    // Declared at function scope so that the copy exists until the child has been reaped.
    std::unique_ptr<ReachableInstall> reachable;
    if (in_setup.unprivileged) {
        reachable.reset(new ReachableInstall);
    }
    const std::string program = reachable ? reachable->program() : tool_path();
#else
    // A build that runs the tool through a launcher has no staged install to copy.
    if (in_setup.unprivileged) {
        throw std::logic_error("an unprivileged run needs the staged install");
    }
    const std::string program = tool_path();
#endif
    std::vector<char*> argv = argv_of(program, arguments);
    // Files, not pipes: nothing can block however much the tool writes.
    const int out_fd = scratch_file();
    const int err_fd = scratch_file();
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Defaults come first, with an empty standard input; apply_setup() then replaces whichever
        // streams the test asked for.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        apply_setup(in_setup);
        exec_tool(in_folder, argv);
    }
    ToolRun run;
    // The files are read only after the child has ended, when its own writes are complete.
    run.exit_code = wait_for(child);
    run.out = read_fd(out_fd);
    run.err = read_fd(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return run;
}

RunningTool::RunningTool(const std::vector<std::string>& in_arguments,
                         const std::string& in_folder) {
    std::vector<std::string> arguments = in_arguments;
    const std::string program = tool_path();
    std::vector<char*> argv = argv_of(program, arguments);
    m_out_fd = scratch_file();
    int ends[2];
    // Standard error is a pipe so that lines can be read while the tool runs. The parent must
    // close its write end after the fork, or reading would never reach end of file.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(m_out_fd, STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        exec_tool(in_folder, argv);
    }
    ::close(ends[1]);
    m_err_read = ends[0];
}

RunningTool::~RunningTool() {
    // Kills and reaps a tool that neither finish() nor pause() has seen end, so no process
    // outlives the test. SIGKILL also works on a paused one.
    if (m_pid > 0 && m_ended_status < 0) {
        ::kill(m_pid, SIGKILL);
        wait_for(m_pid);
    }
    if (m_out_fd >= 0) {
        ::close(m_out_fd);
    }
    if (m_err_read >= 0) {
        ::close(m_err_read);
    }
}

// Blocks until a whole line or end of file. If "a\nbc" arrives, the call returns "a" and keeps
// "bc" pending; should the stream then end, the next call returns false and leaves "bc" for
// finish().
bool RunningTool::next_error_line(std::string& out_line) {
    for (;;) {
        const std::size_t newline = m_err_pending.find('\n');
        if (newline != std::string::npos) {
            out_line = m_err_pending.substr(0, newline);
            m_err_pending.erase(0, newline + 1);
            return true;
        }
        char buffer[4096];
        const ssize_t got = ::read(m_err_read, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        m_err_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

void RunningTool::send(int in_signal) {
    // Once reaped, the number may already belong to another process.
    if (m_ended_status < 0) {
        ::kill(m_pid, in_signal);
    }
}

bool RunningTool::running() const {
    if (m_ended_status >= 0) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so a later wait still gets its status. With WNOHANG,
    // a child that has not ended yields success with si_pid still zero.
    const int result =
        ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    return result == 0 && info.si_pid == 0;
}

bool RunningTool::pause() {
    if (m_ended_status >= 0) {
        return false;
    }
    ::kill(m_pid, SIGSTOP);
    int status = 0;
    // WUNTRACED makes the wait return on a stop too, so true means the tool has really halted. If
    // it ended first, this call has reaped it, and the exit code is kept for finish().
    while (::waitpid(m_pid, &status, WUNTRACED) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    if (WIFSTOPPED(status)) {
        return true;
    }
    m_ended_status = exit_code_of(status);
    return false;
}

void RunningTool::resume() {
    send(SIGCONT);
}

ToolRun RunningTool::finish() {
    ToolRun run;
    std::string line;
    // Drains the pipe before waiting: a tool blocked on a full pipe would otherwise never exit. A
    // paused tool must be resumed first, or this read does not end. Lines already taken through
    // next_error_line() are not repeated in the result.
    while (next_error_line(line)) {
        run.err += line + "\n";
    }
    run.err += m_err_pending;
    run.exit_code = m_ended_status >= 0 ? m_ended_status : wait_for(m_pid);
    // Tells the destructor there is nothing left to kill.
    m_pid = -1;
    run.out = read_fd(m_out_fd);
    return run;
}

ToolRun run_tool_on_terminal(const std::vector<std::string>& in_arguments,
                             const std::string& in_folder) {
    std::vector<std::string> arguments = in_arguments;
    const std::string program = tool_path();
    std::vector<char*> argv = argv_of(program, arguments);
    struct winsize size {};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    // The child's three standard streams are all the terminal, so errors arrive mixed into run.out
    // and run.err stays empty.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (child == 0) {
        ::setenv("TERM", "xterm", 1);
        exec_tool(in_folder, argv);
    }
    ToolRun run;
    char buffer[4096];
    // Reads until the terminal closes, and only then waits, because a tool with unread output
    // could block before exiting.
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // EIO: the terminal's last writer has gone.
        if (got <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    run.exit_code = wait_for(child);
    return run;
}

}  // namespace cli_test
