#include "conversion/destination.h"

#include "conversion/conversion_error.h"
#include "conversion/destination_policy.h"
#include "conversion/scratch_file.h"
#include "conversion/session_files.h"
#include "conversion/source_copy.h"

#include "platform/platform.h"
#include "sqlite3utils/connection.h"
#include "sqlite3utils/sqlite_file.h"

#include <boost/filesystem.hpp>
#include <boost/throw_exception.hpp>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace mixer_session {

namespace {

using platform::EntryKind;
using platform::FileHandle;

constexpr mixer_session_status kDestinationError = MIXER_SESSION_DESTINATION_ERROR;

// Whether a companion's name stands for an entry. A name too long for the folder (a destination
// name near the limit plus "-journal") names nothing.
bool companion_exists(const std::string& in_path) {
    const EntryKind kind = platform::entry_kind(in_path.c_str(), false);
    return kind != EntryKind::missing && kind != EntryKind::unknown;
}

// The type of the destination's entry (of what it leads to, with in_follow); a name that
// cannot be examined is a failure of the destination.
fs::file_type entry_type(const fs::path& in_path, bool in_follow) {
    boost::system::error_code error;
    const fs::file_status status =
        in_follow ? fs::status(in_path, error) : fs::symlink_status(in_path, error);
    if (status.type() == fs::status_error) {
        throw_file_error(
            kDestinationError, in_follow ? "status" : "symlink_status",
            in_follow ? "boost::filesystem::status" : "boost::filesystem::symlink_status", in_path,
            error);
    }
    return status.type();
}

bool exists_entry(const fs::path& in_path) {
    return entry_type(in_path, true) != fs::file_not_found;
}

void remove_entry(const fs::path& in_path) {
    platform::allow_removal(in_path.string().c_str());
    boost::system::error_code error;
    if (!fs::remove(in_path, error) && error) {
        throw_file_error(kDestinationError, "remove", "boost::filesystem::remove", in_path, error);
    }
}

// Flushes the folder's entries; a failure here is the volume's, and the call reports it.
void sync_folder_of(const fs::path& in_path) {
    boost::system::error_code error;
    const fs::path folder(folder_of(in_path.string()));
    if (!platform::sync_folder(folder.string().c_str(), error)) {
        throw_file_error(kDestinationError, "prepare_destination", "sync folder", folder, error);
    }
}

void remove_companions(const std::string& in_destination) {
    bool removed = false;
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion(in_destination + suffix);
        if (companion_exists(companion)) {
            remove_entry(fs::path(companion));
            removed = true;
        }
    }
    if (removed) {
        sync_folder_of(in_destination);
    }
}

// Whether some connection holds an SQLite lock on the database at in_path: a reader or writer in
// the middle of a transaction, or any connection that has read a WAL database. Windows refuses to
// remove such a file; POSIX would let it go from under its user, so the preparation asks first.
// The probe takes and drops the locks through SQLite's own file object, so that locks held by
// other connections of this process are seen and kept. Anything that cannot be probed (not a
// database, no write access) counts as not in use.
bool probe_in_use(const char* in_path) {
    return while_locked_exclusively(in_path, []() {}) == SQLITE_BUSY;
}

// Another conversion's probe of the same name holds its locks for an instant: a few more looks
// tell it from a connection that keeps the file.
bool database_in_use(const char* in_path) {
    constexpr int kLooks = 20;
    for (int look = 1;; ++look) {
        if (!probe_in_use(in_path)) {
            return false;
        }
        if (look == kLooks) {
            return true;
        }
        sqlite3_sleep(1);
    }
}

void refuse_destination_in_use(const char* in_destination) {
    const fs::path destination(in_destination);
    if (entry_type(destination, false) == fs::regular_file && database_in_use(in_destination)) {
        throw_refusal(kDestinationError, "destination in use by another connection", destination,
                      boost::system::errc::device_or_resource_busy);
    }
}

// The destination's entries, each readied for its removal (platform::hold_for_removal) before
// any of them goes: all of them or none. Each hold ends when its entry is gone (or at the end).
class RemovalHolds {
  public:
    explicit RemovalHolds(const std::string& in_destination) {
        const std::string names[] = {in_destination, in_destination + "-journal",
                                     in_destination + "-wal", in_destination + "-shm"};
        for (std::size_t i = 0; i < kEntries; ++i) {
            boost::system::error_code error;
            m_holds[i] = platform::hold_for_removal(names[i].c_str(), error);
            if (error) {
                // The destructor of an object whose constructor throws never runs.
                release_all();
                throw_file_error(kDestinationError, "prepare_destination",
                                 "destination entries cannot all be removed",
                                 fs::path(in_destination), error);
            }
        }
    }
    ~RemovalHolds() { release_all(); }
    RemovalHolds(const RemovalHolds&) = delete;
    RemovalHolds& operator=(const RemovalHolds&) = delete;

    // Ends the hold on the destination itself, whose name stays taken until then.
    void release_destination() noexcept {
        platform::close_file(m_holds[0]);
        m_holds[0] = platform::kNoFile;
    }

  private:
    void release_all() noexcept {
        for (platform::FileHandle& hold : m_holds) {
            platform::close_file(hold);
            hold = platform::kNoFile;
        }
    }

    static constexpr std::size_t kEntries = 4;
    platform::FileHandle m_holds[kEntries] = {platform::kNoFile, platform::kNoFile,
                                              platform::kNoFile, platform::kNoFile};
};

// Removes the destination's entry and its companions. A link goes itself; what it leads to stays.
// The entry's removal reaches the disk before its companions go: a power cut in between must not
// leave the old file without its hot journal, nor, later, that journal beside a fresh copy.
void remove_destination_entries(const char* in_destination) {
    const fs::path destination(in_destination);
    // All of them or none: a companion that cannot go (another user's, in a sticky folder; one
    // another program holds open on Windows) would otherwise stop the removal after the
    // destination itself had gone.
    RemovalHolds holds{std::string(in_destination)};
    if (exists_entry(destination)) {
        remove_entry(destination);
        holds.release_destination();
        sync_folder_of(destination);
    }
    remove_companions(in_destination);
}

// The preparation removes the destination and its companions, then copies the source there. A
// destination named like the source's entry or one of its companions (its journal, WAL or shared
// memory), or a source that leads to one of the destination's, would have it remove the source or
// the part of the source's content that lives beside it; such a pair is refused before anything
// changes. Links are entries of their own: removing one leaves what it leads to alone.
void refuse_overlap(const char* in_source, const char* in_destination) {
    std::vector<std::string> kept = link_chain(in_source);
    const std::string resolved = kept.back();
    for (const char* suffix : kCompanionSuffixes) {
        kept.emplace_back(std::string(in_source) + suffix);
        kept.emplace_back(resolved + suffix);
    }
    const std::string destination(in_destination);
    const std::string removed[] = {destination, destination + "-journal", destination + "-wal",
                                   destination + "-shm"};
    for (const std::string& gone : removed) {
        for (const std::string& needed : kept) {
            if (same_entry(gone, needed)) {
                throw_file_error(kDestinationError, "prepare_destination",
                                 "destination overlaps the source's files", fs::path(destination),
                                 fs::path(in_source),
                                 platform::error_for(boost::system::errc::invalid_argument));
            }
        }
    }
}

// A FIFO, socket or device at the destination, or at one of its companions' names, is nothing a
// conversion may remove (as root, a destination of /dev/null would otherwise delete it).
void refuse_special_destination(const char* in_destination) {
    const std::string destination(in_destination);
    const std::string names[] = {destination, destination + "-journal", destination + "-wal",
                                 destination + "-shm"};
    for (const std::string& name : names) {
        if (platform::entry_kind(name.c_str(), false) == EntryKind::special) {
            throw_refusal(kDestinationError, "destination is not a file", fs::path(name),
                          boost::system::errc::invalid_argument);
        }
    }
}

// A destination whose own name fits but whose journal's or WAL's would not: the removal of its
// companions would fail halfway, and SQLite could never journal the converted file.
void refuse_names_too_long(const char* in_destination) {
    const std::string destination(in_destination);
    for (const std::string& name :
         {destination, destination + "-journal", destination + "-wal", destination + "-shm"}) {
        if (platform::name_too_long(name.c_str())) {
            throw_refusal(kDestinationError, "destination name too long for its companions",
                          fs::path(destination), boost::system::errc::filename_too_long);
        }
    }
}

}  // namespace

void refuse_unsafe_destination(const char* in_source, const char* in_destination) {
    refuse_names_too_long(in_destination);
    refuse_overlap(in_source, in_destination);
    refuse_special_destination(in_destination);
    refuse_destination_in_use(in_destination);
    // A dangling symbolic link is no destination the removal sees: the copy fails on its name as
    // creating a file there would.
    if (platform::entry_kind(in_destination, false) == EntryKind::symlink &&
        platform::entry_kind(in_destination, true) == EntryKind::missing) {
        throw_file_error(kDestinationError, "copy_file", "copy_file", fs::path(in_source),
                         fs::path(in_destination),
                         platform::error_for(boost::system::errc::file_exists));
    }
}

void refuse_without_room(const char* in_source, platform::FileHandle in_source_file,
                         const char* in_destination) {
    const fs::path folder(folder_of(in_destination));
    boost::system::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error) {
        throw_file_error(kDestinationError, "space", "boost::filesystem::space", folder, error);
    }
    platform::FileIdentity source;
    if (!platform::identify(in_source_file, source, error)) {
        throw_file_error(MIXER_SESSION_SOURCE_ERROR, "file_size", "boost::filesystem::file_size",
                         fs::path(in_source), error);
    }
    if (source.size >= space.free) {
        as_failure(FailureKind::no_room, [&] {
            throw_file_error(MIXER_SESSION_NO_ROOM, "copy_file", "copy_file",
                             fs::path(in_destination),
                             platform::error_for(boost::system::errc::no_space_on_device));
        });
    }
}

void remove_existing_destination(const char* in_destination) {
    refuse_destination_in_use(in_destination);
    remove_destination_entries(in_destination);
}

void finish_scratch_file(const ScratchFile& in_scratch, platform::FileHandle in_source_file,
                         const char* in_destination, const platform::FileOwner& in_owner) {
    boost::system::error_code error;
    if (!platform::copy_permissions(in_source_file, in_scratch.handle(), in_owner, error) ||
        !platform::sync_file(in_scratch.handle(), error)) {
        throw_file_error(kDestinationError, "write", "write", fs::path(in_destination), error);
    }
}

void publish_replacing(ScratchFile& io_scratch, const char* in_destination) {
    // The destination may have been made a device, or opened, while the conversion ran.
    refuse_special_destination(in_destination);
    refuse_destination_in_use(in_destination);
    const fs::path destination(in_destination);
    const std::string name(in_destination);
    bool stale_companions = false;
    for (const char* suffix : kCompanionSuffixes) {
        stale_companions = stale_companions || companion_exists(name + suffix);
    }
    // A stale companion (a hot journal above all) belongs to the old file: lost without it, the
    // old file is damaged; met by the new file, it is played back into it. So the old file goes
    // first, durably, then its companions, durably too, and only then does the new file take
    // the name. Without companions the rename alone replaces the file in one step. A folder
    // cannot be renamed over.
    if (stale_companions || entry_type(destination, false) == fs::directory_file) {
        remove_destination_entries(in_destination);
    }
    platform::allow_removal(in_destination);
    boost::system::error_code error;
    if (!platform::rename_over(io_scratch.name().c_str(), in_destination, error)) {
        throw_file_error(kDestinationError, "rename", "rename", destination, error);
    }
    io_scratch.published();
    sync_folder_of(destination);
}

bool publish_without_replacing(ScratchFile& io_scratch, const char* in_destination) {
    const fs::path destination(in_destination);
    if (platform::entry_kind(in_destination, false) != EntryKind::missing) {
        return false;
    }
    // Companions without their database belong to no file; the new one must not meet them.
    remove_companions(in_destination);
    boost::system::error_code error;
    if (!platform::rename_no_replace(io_scratch.name().c_str(), in_destination, error)) {
        if (error == boost::system::errc::file_exists) {
            return false;
        }
        throw_file_error(kDestinationError, "rename", "rename", destination, error);
    }
    io_scratch.published();
    sync_folder_of(destination);
    return true;
}

// Removes an empty -wal and its -shm beside a WAL database once no connection uses it: the guard's
// own connection makes them, and SQLite leaves them once the file has been renamed over.
void remove_idle_empty_wal(const std::string& in_database) noexcept {
    const std::string wal = in_database + "-wal";
    boost::system::error_code error;
    if (fs::file_size(fs::path(wal), error) != 0 || error) {
        return;
    }
    while_locked_exclusively(in_database.c_str(), [&in_database, &wal]() {
        std::remove(wal.c_str());
        std::remove((in_database + "-shm").c_str());
    });
}

// Takes a rollback-mode source for a connection of its own alone (exclusive locking mode fails
// while another connection reads or writes it) and returns that connection, or nullptr.
sqlite3* take_rollback_source_alone(const std::string& in_source) {
    OwnedConnection db = open_quietly(in_source.c_str());
    return db != nullptr && hold_alone(db.get()) ? db.release() : nullptr;
}

// Windows replaces no file that a process holds open, this call's own connections included, so
// they let the source go before the rename. Whether it still shows in_let_go is checked under a
// handle that keeps writers out; the rename follows the moment that handle closes, and fails as
// busy, the source left as it was, if a process has opened the source by then. A writer that
// opens, commits and closes within that instant goes unseen.
bool unchanged_under_guard(const char* in_source, const std::string& in_entry,
                           const SourceFingerprint& in_let_go) {
    boost::system::error_code error;
    const OpenFile guard(platform::open_denying_writers(in_entry.c_str(), error));
    return guard.get() != platform::kNoFile && fingerprint_of(in_source, guard.get()) == in_let_go;
}

namespace {

// Ends the lease hold_sole_use took, with its scope.
class SoleUseHold {
  public:
    explicit SoleUseHold(FileHandle in_file)
        : m_file(in_file), m_use(platform::hold_sole_use(in_file)) {}
    ~SoleUseHold() { end(); }
    SoleUseHold(const SoleUseHold&) = delete;
    SoleUseHold& operator=(const SoleUseHold&) = delete;

    platform::SoleUse use() const noexcept { return m_use; }

    // Whether a process opened the file since the lease was taken.
    bool broken() const noexcept {
        return m_use == platform::SoleUse::held && !platform::still_sole_use(m_file);
    }

    void end() noexcept {
        if (m_use == platform::SoleUse::held) {
            platform::end_sole_use(m_file);
            m_use = platform::SoleUse::unknown;
        }
    }

  private:
    FileHandle m_file;
    platform::SoleUse m_use;
};

// POSIX renames over a file that others hold open, so the system is asked whether anyone does:
// the source's own open file takes a lease once this call's SQLite connections let it go (a
// lease counts every open file). The source must then still be as they left it: a connection
// that came and went in between changed the change counter, or removed or changed the -wal and
// -shm they leave. The names are swapped, so that an open that reached the old file in the last
// instant (it breaks the lease, and waits) finds it back under its name. Where the system cannot
// tell (no leases there, or none for this caller) the SQLite connections are all that is checked;
// where it cannot swap names, a plain rename follows the last look.
bool publish_over_sole_source(ScratchFile& io_scratch, const char* in_source,
                              const std::string& in_entry, SourceCopy& io_copy) {
    const SourceFingerprint let_go_state = fingerprint_of(in_source, io_copy.source_file);
    SoleUseHold sole(io_copy.source_file);
    if (sole.use() == platform::SoleUse::in_use ||
        fingerprint_of(in_source, io_copy.source_file) != let_go_state) {
        return false;
    }
    boost::system::error_code error;
    const bool exchanged =
        platform::exchange_names(io_scratch.name().c_str(), in_entry.c_str(), error);
    if (!exchanged &&
        (error != platform::error_for(boost::system::errc::operation_not_supported) ||
         !platform::rename_over(io_scratch.name().c_str(), in_entry.c_str(), error))) {
        throw_file_error(MIXER_SESSION_SOURCE_ERROR, "rename", "rename", fs::path(in_source),
                         error);
    }
    if (exchanged && sole.broken()) {
        if (!platform::exchange_names(io_scratch.name().c_str(), in_entry.c_str(), error)) {
            throw_file_error(MIXER_SESSION_SOURCE_ERROR, "rename", "rename", fs::path(in_source),
                             error);
        }
        return false;
    }
    // The old file now stands under the scratch file's name.
    if (exchanged) {
        remove_entry(fs::path(io_scratch.name()));
    }
    io_scratch.published();
    sole.end();
    sync_folder_of(fs::path(in_entry));
    return true;
}

}  // namespace

bool publish_over_unchanged_source(ScratchFile& io_scratch, const char* in_source,
                                   SourceCopy& io_copy) {
    const std::string source = resolved_source(in_source);
    // With the source to itself, nothing can change it: the comparison holds until the rename.
    // In rollback mode every commit changes the header's change counter; a WAL source's
    // snapshot was held since the copy, so its WAL could only grow (or restart with a new salt)
    // with each commit, and no connection could checkpoint it away meanwhile.
    sqlite3* rollback_db = nullptr;
    const bool alone = io_copy.wal ? take_held_source_alone(io_copy)
                                   : (rollback_db = take_rollback_source_alone(source)) != nullptr;
    const auto let_go = [&]() {
        sqlite3_close_v2(rollback_db);
        rollback_db = nullptr;
        io_copy.held.reset();
    };
    if (!alone || fingerprint_of(in_source, io_copy.source_file) != io_copy.fingerprint ||
        (io_copy.wal && !checkpoint_held_source(io_copy))) {
        let_go();
        return false;
    }
    if (platform::replaces_open_files()) {
        keep_held_wal_files(io_copy);
        let_go();
        const bool published = publish_over_sole_source(io_scratch, in_source, source, io_copy);
        if (io_copy.wal) {
            remove_idle_empty_wal(source);
        }
        return published;
    }
    let_go();
    // Letting go of a rollback-mode source changes none of its bytes; closing a WAL source
    // may end its emptied WAL.
    const SourceFingerprint let_go_state =
        io_copy.wal ? fingerprint_of(in_source, io_copy.source_file) : io_copy.fingerprint;
    if (!unchanged_under_guard(in_source, source, let_go_state)) {
        return false;
    }
    boost::system::error_code error;
    if (!platform::rename_over(io_scratch.name().c_str(), source.c_str(), error)) {
        if (error == platform::error_for(boost::system::errc::device_or_resource_busy)) {
            return false;
        }
        throw_file_error(MIXER_SESSION_SOURCE_ERROR, "rename", "rename", fs::path(in_source),
                         error);
    }
    io_scratch.published();
    sync_folder_of(fs::path(source));
    if (io_copy.wal) {
        remove_idle_empty_wal(source);
    }
    return true;
}

namespace {

// What the preparation does to the destination when it fails: a missing source, no room or a
// failed copy removes it.
constexpr DestinationPolicy kPreparationPolicy{true, true, true, false};

void copy_over_destination(const char* in_source, const char* in_destination) {
    refuse_unsafe_destination(in_source, in_destination);
    const OpenFile source(open_source_file(in_source));
    refuse_without_room(in_source, source.get(), in_destination);
    const ScratchCopy copy =
        make_scratch_copy(in_source, source.get(), in_destination, in_destination, false);
    if (copy.source.companion) {
        recover_copy(copy.file->name());
        copy.file->release_companion();
    }
    finish_scratch_file(*copy.file, source.get(), in_destination,
                        platform::owner_of_entry(in_destination));
    publish_replacing(*copy.file, in_destination);
}

}  // namespace

void prepare_destination(const char* in_source, const char* in_destination) {
    try {
        copy_over_destination(in_source, in_destination);
    } catch (...) {
        settle_destination_after_error(kPreparationPolicy, in_source, in_destination);
    }
}

ScratchCopy make_scratch_copy(const char* in_source, platform::FileHandle in_source_file,
                              const std::string& in_beside, const char* in_destination,
                              bool in_hold_wal_snapshot) {
    ScratchCopy copy;
    try {
        copy.file.reset(new ScratchFile(in_beside, in_destination));
        copy.source = copy_source(in_source, in_source_file, *copy.file, in_destination,
                                  in_hold_wal_snapshot);
    } catch (boost::exception& error) {
        // A failure on a file is a failed copy; a lock the source's writer kept is not.
        if (dynamic_cast<const fs::filesystem_error*>(&error) != nullptr &&
            boost::get_error_info<errinfo_failure_kind>(error) == nullptr) {
            error << errinfo_failure_kind(FailureKindItem{FailureKind::failed_copy});
        }
        throw;
    }
    return copy;
}

void settle_hot_journal(const std::string& in_database) noexcept {
    // A new connection waits for no lock: a database in use is left as it is.
    if (const OwnedConnection db = open_quietly(in_database.c_str())) {
        sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    // The journal's removal reaches the disk before a new file can take the name: a journal
    // that came back after a power cut would be played into that file. (SQLite syncs no folder
    // after a playback, whatever its synchronous setting: reading the schema plays the journal
    // back before any pragma takes effect.)
    if (platform::entry_kind((in_database + "-journal").c_str(), false) == EntryKind::missing) {
        boost::system::error_code error;
        platform::sync_folder(folder_of(in_database).c_str(), error);
    }
}

void recover_copy(const std::string& in_scratch) noexcept {
    if (const OwnedConnection db = open_quietly(in_scratch.c_str())) {
        sqlite3_exec(db.get(), "PRAGMA synchronous = OFF; SELECT count(*) FROM sqlite_master;",
                     nullptr, nullptr, nullptr);
    }
}

}  // namespace mixer_session
