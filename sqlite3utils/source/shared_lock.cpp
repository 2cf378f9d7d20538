#include "sqlite3utils/shared_lock.h"

#include "sqlite3utils/sqlite_file.h"

#include <algorithm>
#include <vector>

namespace mixer_session {

SharedLock::SharedLock(const char* in_path, int in_flags, OpenErrorMessage in_message)
    : m_db(open_connection(in_path, plain_file_name(in_path), in_flags, nullptr, in_message)),
      m_file(main_file_of(m_db.get())) {
    if (m_file == nullptr) {
        m_db.reset();
        throw_open_error(
            in_path, "sqlite3_open_v2", SQLITE_CANTOPEN,
            in_message == OpenErrorMessage::attached ? "the file cannot be locked" : nullptr,
            SqliteFailureCodes{SQLITE_CANTOPEN, 0});
    }
    sqlite3_file_control(m_db.get(), "main", SQLITE_FCNTL_VFS_POINTER, &m_vfs);
    const char* full_name = sqlite3_db_filename(m_db.get(), "main");
    m_full_name = full_name != nullptr ? full_name : in_path;
}

int SharedLock::lock() noexcept {
    const int result = lock_shared_waiting(m_file);
    m_locked = m_locked || result == SQLITE_OK;
    return result;
}

void SharedLock::close() noexcept {
    if (m_locked) {
        m_file->pMethods->xUnlock(m_file, SQLITE_LOCK_NONE);
        m_locked = false;
    }
    m_file = nullptr;
    m_db.reset();
}

bool SharedLock::says_wal() const noexcept {
    return file_says_wal(m_file);
}

bool SharedLock::companion_exists(const char* in_suffix) const {
    if (m_vfs == nullptr) {
        return false;
    }
    const std::string name = m_full_name + in_suffix;
    int exists = 0;
    return m_vfs->xAccess(m_vfs, name.c_str(), SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK &&
           exists != 0;
}

bool SharedLock::journal_is_hot(int in_first_byte) const noexcept {
    int reserved = 1;
    return in_first_byte > 0 &&
           m_file->pMethods->xCheckReservedLock(m_file, &reserved) == SQLITE_OK && !reserved;
}

bool SharedLock::copy_file(const std::function<bool(const char*, std::size_t)>& in_write) const {
    sqlite3_int64 size = 0;
    if (m_file->pMethods->xFileSize(m_file, &size) != SQLITE_OK) {
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (sqlite3_int64 offset = 0; offset < size;) {
        const int chunk = static_cast<int>(
            std::min<sqlite3_int64>(size - offset, static_cast<sqlite3_int64>(buffer.size())));
        if (m_file->pMethods->xRead(m_file, buffer.data(), chunk, offset) != SQLITE_OK ||
            !in_write(buffer.data(), static_cast<std::size_t>(chunk))) {
            return false;
        }
        offset += chunk;
    }
    return true;
}

}  // namespace mixer_session
