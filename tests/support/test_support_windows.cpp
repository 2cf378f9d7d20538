// The Windows side of the test helpers: the debugger output as the diagnostic channel, and
// removing a tree without following links.
#ifdef _WIN32

#include "support/test_support.h"

#include <windows.h>

#include <boost/filesystem.hpp>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace test_support {

namespace {

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text's length (its terminating zero
// included) and address, so that an attached debugger can show it. A vectored handler sees it
// first; it copies the text and lets the exception go on to wherever it went before.
std::mutex g_capture_mutex;
std::string* g_capture_target = nullptr;

LONG CALLBACK copy_debug_output(EXCEPTION_POINTERS* in_exception) {
    const EXCEPTION_RECORD& record = *in_exception->ExceptionRecord;
    if (record.ExceptionCode != DBG_PRINTEXCEPTION_C || record.NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto* text = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
    const std::size_t length = record.ExceptionInformation[0];
    std::lock_guard<std::mutex> lock(g_capture_mutex);
    if (g_capture_target != nullptr && text != nullptr && length > 0) {
        g_capture_target->append(text, strnlen(text, length));
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

struct DiagnosticCapture::Channel {
    std::string text;
    void* handler = nullptr;
};

DiagnosticCapture::DiagnosticCapture() : m_channel(new Channel) {
    std::lock_guard<std::mutex> lock(g_capture_mutex);
    if (g_capture_target != nullptr) {
        throw std::logic_error("one diagnostic capture at a time");
    }
    g_capture_target = &m_channel->text;
    m_channel->handler = AddVectoredExceptionHandler(1, copy_debug_output);
}

DiagnosticCapture::~DiagnosticCapture() {
    RemoveVectoredExceptionHandler(m_channel->handler);
    std::lock_guard<std::mutex> lock(g_capture_mutex);
    g_capture_target = nullptr;
}

std::string DiagnosticCapture::text() const {
    std::lock_guard<std::mutex> lock(g_capture_mutex);
    return m_channel->text;
}

namespace {

// Clears the read-only attribute of each folder and file of the tree, which removing them needs.
// Anything else (a symbolic link, a junction) is removed as itself: its target is left alone.
void make_removable(const boost::filesystem::path& in_path) {
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    const fs::file_status status = fs::symlink_status(in_path, error);
    if (error || !(fs::is_directory(status) || fs::is_regular_file(status))) {
        return;
    }
    fs::permissions(in_path, fs::add_perms | fs::owner_write, error);
    if (fs::is_directory(status)) {
        for (fs::directory_iterator it(in_path, error), end; !error && it != end;
             it.increment(error)) {
            make_removable(it->path());
        }
    }
}

}  // namespace

void remove_tree(const std::string& in_path) {
    make_removable(in_path);
    boost::system::error_code ignored;
    boost::filesystem::remove_all(in_path, ignored);
}

}  // namespace test_support

#endif
