#include "conversion/scratch_file.h"

#include "conversion/conversion_error.h"

#include <boost/filesystem.hpp>
#include <boost/throw_exception.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace fs = boost::filesystem;

namespace mixer_session {

namespace {

constexpr const char kStem[] = ".msconv-";
constexpr std::size_t kStemLength = sizeof kStem - 1;
constexpr std::size_t kDigits = 8;
constexpr int kAttempts = 64;

// Differs between calls of one process and, most likely, between processes; a clash only costs
// another attempt.
std::uint32_t next_seed() noexcept {
    static std::atomic<std::uint32_t> calls{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint32_t>(now) ^ static_cast<std::uint32_t>(now >> 32) ^
           (calls.fetch_add(1) * 40503u);
}

// Writes the digits that end the first in_length characters of io_name.
void write_digits(std::string& io_name, std::size_t in_length, std::uint32_t in_value) noexcept {
    for (std::size_t i = 0; i < kDigits; ++i, in_value >>= 4) {
        io_name[in_length - 1 - i] = "0123456789abcdef"[in_value & 0xf];
    }
}

bool is_hex_digit(char in_char) noexcept {
    return (in_char >= '0' && in_char <= '9') || (in_char >= 'a' && in_char <= 'f');
}

// The length of the scratch file's own name within in_name (a scratch file's, or one of its
// companions'), or 0 when in_name is no scratch name.
std::size_t scratch_name_length(const std::string& in_name) noexcept {
    const std::size_t length = kStemLength + kDigits;
    if (in_name.size() < length || in_name.compare(0, kStemLength, kStem) != 0) {
        return 0;
    }
    for (std::size_t i = kStemLength; i < length; ++i) {
        if (!is_hex_digit(in_name[i])) {
            return 0;
        }
    }
    if (in_name.size() == length) {
        return length;
    }
    for (const char* suffix : kCompanionSuffixes) {
        if (in_name.compare(length, std::string::npos, suffix) == 0) {
            return length;
        }
    }
    return 0;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& in_beside, const std::string& in_reported) {
    const fs::path folder = fs::path(in_beside).parent_path();
    const std::string pattern = kStem + std::string(kDigits, '0');
    m_name = folder.empty() ? pattern : (folder / pattern).string();
    // Every name is made before the file exists: nothing may fail between its creation and the
    // end of the constructor, which would leave it behind.
    for (std::size_t i = 0; i < 3; ++i) {
        m_companion_names[i] = m_name + kCompanionSuffixes[i];
    }
    boost::system::error_code error;
    std::uint32_t seed = next_seed();
    for (int attempt = 0; attempt < kAttempts; ++attempt, seed = seed * 2654435761u + 1) {
        write_digits(m_name, m_name.size(), seed);
        for (std::string& companion : m_companion_names) {
            write_digits(companion, m_name.size(), seed);
        }
        error.clear();
        m_handle = platform::create_scratch(m_name.c_str(), error);
        if (m_handle != platform::kNoFile) {
            m_named = true;
            return;
        }
        if (error != boost::system::errc::file_exists) {
            break;
        }
    }
    // The copy is what failed, for the name the caller gave.
    throw_file_error(MIXER_SESSION_DESTINATION_ERROR, "copy_file", "copy_file",
                     fs::path(in_reported), error);
}

ScratchFile::~ScratchFile() {
    discard();
}

platform::FileHandle ScratchFile::create_companion(const char* in_suffix,
                                                   boost::system::error_code& in_error) {
    in_error.clear();
    release_companion();
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::strcmp(kCompanionSuffixes[i], in_suffix) == 0) {
            m_companion = platform::create_scratch(m_companion_names[i].c_str(), in_error);
        }
    }
    return m_companion;
}

void ScratchFile::release_companion() noexcept {
    platform::close_file(m_companion);
    m_companion = platform::kNoFile;
}

bool ScratchFile::start_over(boost::system::error_code& in_error) noexcept {
    release_companion();
    for (const std::string& companion : m_companion_names) {
        std::remove(companion.c_str());
    }
    return platform::empty_file(m_handle, in_error);
}

void ScratchFile::published() noexcept {
    m_named = false;
    discard();
}

void ScratchFile::discard() noexcept {
    release_companion();
    // The name goes while the file is still held, so that no remover of abandoned files can
    // take it for one; the companions are removed by name, as nothing else makes them.
    if (m_named) {
        std::remove(m_name.c_str());
        for (const std::string& companion : m_companion_names) {
            std::remove(companion.c_str());
        }
        m_named = false;
    }
    platform::close_file(m_handle);
    m_handle = platform::kNoFile;
}

void remove_abandoned_scratch_files(const std::string& in_folder) {
    // Scratch files first, then the companions whose scratch file is gone (its call has ended),
    // in whatever order the folder lists them.
    std::vector<fs::path> companions;
    boost::system::error_code error;
    for (fs::directory_iterator entry(fs::path(in_folder), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::size_t length = scratch_name_length(name);
        if (length == name.size() && length != 0) {
            platform::remove_if_abandoned(entry->path().string().c_str());
        } else if (length != 0) {
            companions.push_back(entry->path());
        }
    }
    for (const fs::path& companion : companions) {
        const std::string name = companion.filename().string();
        const fs::path scratch =
            companion.parent_path() / name.substr(0, scratch_name_length(name));
        if (platform::entry_kind(scratch.string().c_str(), false) == platform::EntryKind::missing) {
            platform::remove_if_abandoned(companion.string().c_str());
        }
    }
    // Boost reports its own failed allocations through the error code when given one.
    if (error == boost::system::errc::not_enough_memory) {
        throw std::bad_alloc();
    }
}

}  // namespace mixer_session
