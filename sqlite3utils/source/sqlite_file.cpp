#include "sqlite3utils/sqlite_file.h"

#include "sqlite3utils/connection.h"

#include <initializer_list>

namespace mixer_session {

namespace {

constexpr std::size_t kWalHeaderBytes = 20;

}  // namespace

sqlite3_file* main_file_of(sqlite3* in_db) noexcept {
    sqlite3_file* file = nullptr;
    if (in_db == nullptr ||
        sqlite3_file_control(in_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return nullptr;
    }
    return file;
}

bool header_says_wal(const unsigned char* in_header, std::size_t in_size) noexcept {
    return in_size >= kWalHeaderBytes && in_header[18] == 2 && in_header[19] == 2;
}

bool file_says_wal(sqlite3_file* in_file) noexcept {
    unsigned char header[kWalHeaderBytes] = {};
    return in_file != nullptr &&
           in_file->pMethods->xRead(in_file, header, sizeof header, 0) == SQLITE_OK &&
           header_says_wal(header, sizeof header);
}

int lock_shared_waiting(sqlite3_file* in_file) noexcept {
    constexpr int kPollMilliseconds = 10;
    for (int waited = 0;; waited += kPollMilliseconds) {
        const int result = in_file->pMethods->xLock(in_file, SQLITE_LOCK_SHARED);
        if (result != SQLITE_BUSY || waited >= kWriterWaitMilliseconds) {
            return result;
        }
        sqlite3_sleep(kPollMilliseconds);
    }
}

int lock_exclusively(sqlite3_file* in_file) noexcept {
    const sqlite3_io_methods* methods = in_file->pMethods;
    for (const int level : {SQLITE_LOCK_SHARED, SQLITE_LOCK_RESERVED, SQLITE_LOCK_EXCLUSIVE}) {
        const int result = methods->xLock(in_file, level);
        if (result != SQLITE_OK) {
            return result;
        }
    }
    return SQLITE_OK;
}

int while_locked_exclusively(const char* in_path, const std::function<void()>& in_while_held) {
    const OwnedConnection db = open_quietly(in_path);
    sqlite3_file* file = main_file_of(db.get());
    if (file == nullptr) {
        return SQLITE_CANTOPEN;
    }
    const int result = lock_exclusively(file);
    if (result == SQLITE_OK) {
        in_while_held();
    }
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
    return result;
}

bool hold_alone(sqlite3* in_db) noexcept {
    sqlite3_busy_timeout(in_db, 0);
    return sqlite3_exec(in_db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr,
                        nullptr, nullptr) == SQLITE_OK;
}

}  // namespace mixer_session
