// Fuzzing of whole sessions: each input is a session file. It is converted twice through the
// exported entry point, into a fresh copy with request 2.0 and then in place with request 1.3,
// which between them run all three migration steps on the seeds. Whatever the bytes, the call
// must return or throw one of its documented errors, and the copy must leave the input alone.
#include <mixer_session/convert_session.h>
#include <mixer_session/sql_errors.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#if defined(MIXER_SESSION_FUZZ_QUIET)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

namespace fs = boost::filesystem;

[[noreturn]] void fail(const char* in_what) {
    std::fprintf(stderr, "session fuzzer: %s\n", in_what);
    std::abort();
}

// One folder for the whole run, removed at exit.
class WorkFolder {
  public:
    WorkFolder() {
        m_path =
            (fs::temp_directory_path() / fs::unique_path("mixer_session-fuzz-%%%%-%%%%")).string();
        fs::create_directories(m_path);
    }
    ~WorkFolder() {
        boost::system::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string file(const char* in_name) const { return m_path + "/" + in_name; }

  private:
    std::string m_path;
};

void remove_database(const std::string& in_path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::remove((in_path + suffix).c_str());
    }
}

void write_bytes(const std::string& in_path, const uint8_t* in_data, size_t in_size) {
    std::ofstream out(in_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(in_data), static_cast<std::streamsize>(in_size));
    if (!out) {
        fail("cannot write the input");
    }
}

std::string read_bytes(const std::string& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The library writes a diagnostic text for every rolled-back step to standard error. In a long
// libFuzzer run that text goes to the null device while the call runs; libFuzzer's own output
// and the sanitizers' reports keep the real standard error.
class QuietCall {
  public:
    QuietCall() {
#if defined(MIXER_SESSION_FUZZ_QUIET)
        static const Streams streams = open_streams();
        m_streams = &streams;
        if (m_streams->null_device >= 0) {
            std::fflush(stderr);
            ::dup2(m_streams->null_device, STDERR_FILENO);
        }
#endif
    }
    ~QuietCall() {
#if defined(MIXER_SESSION_FUZZ_QUIET)
        if (m_streams->null_device >= 0) {
            ::dup2(m_streams->real_stderr, STDERR_FILENO);
        }
#endif
    }
    QuietCall(const QuietCall&) = delete;
    QuietCall& operator=(const QuietCall&) = delete;

  private:
#if defined(MIXER_SESSION_FUZZ_QUIET)
    struct Streams {
        int real_stderr;
        int null_device;
    };
    static Streams open_streams() {
        Streams streams{::dup(STDERR_FILENO), ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
        if (streams.real_stderr < 0 || streams.null_device < 0) {
            streams.null_device = -1;
            return streams;
        }
        __sanitizer_set_report_fd(
            reinterpret_cast<void*>(static_cast<intptr_t>(streams.real_stderr)));
        return streams;
    }
    const Streams* m_streams = nullptr;
#endif
};

// The call's result, or its documented errors; anything else stops the run.
void convert(const std::string& in_source, const std::string& in_dest, int32_t in_major,
             int32_t in_minor) {
    try {
        const QuietCall quiet;
        KVTR_ConvertSession(in_source.c_str(), in_dest.c_str(), 1, in_major, in_minor);
    } catch (const mixer_session::sqlite_error_base&) {
    } catch (const fs::filesystem_error&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unexpected exception: %s\n", error.what());
        fail("an exception of an undocumented type left the call");
    } catch (...) {
        fail("a non-standard exception left the call");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const WorkFolder folder;
    const std::string source = folder.file("source.session");
    const std::string dest = folder.file("dest.session");
    remove_database(source);
    remove_database(dest);
    write_bytes(source, data, size);

    convert(source, dest, 2, 0);
    const std::string after = read_bytes(source);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0)) {
        fail("the conversion into a copy changed the source");
    }
    convert(source, source, 1, 3);
    return 0;
}
