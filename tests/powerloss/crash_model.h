// The states a power cut can leave behind, built from a recorder log and a snapshot of the folder
// taken before the run.
//
// The model (a POSIX-strict file system, as in ALICE's and CrashMonkey's weakest setting):
// - a file's written data and size survive once the file was synced (fsync or fdatasync on any
//   descriptor of it); later, unsynced writes may each be lost or kept, in any combination,
//   page by page, and the last 512-byte sector of a kept page may be torn (keep its old bytes);
// - a folder's entries (create, link, rename, unlink) survive once the folder itself was synced;
//   unsynced entry changes may each be lost or kept, in any combination that keeps each name's
//   own history in order (a name is not renamed away before it was created);
// - a file sync does not make its name durable, and a folder sync does not make data durable.
#ifndef MIXER_SESSION_TESTS_POWERLOSS_CRASH_MODEL_H
#define MIXER_SESSION_TESTS_POWERLOSS_CRASH_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace powerloss {

// A folder's regular files: name (relative to the folder) to content.
using Files = std::map<std::string, std::string>;

// Reads every regular file directly in in_folder.
Files snapshot_folder(const std::string& in_folder);
// Empties in_folder and writes in_files into it.
void write_folder(const std::string& in_folder, const Files& in_files);

// One recorded call, as the recorder wrote it.
struct Event {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::int64_t id = 0;
    std::int64_t offset = 0;
    std::string first;
    std::string second;
    std::string data;
};
std::vector<Event> read_log(const std::string& in_path);
// A short text for messages: "#12 write .dest.session 4096@8192".
std::string describe(const std::vector<Event>& in_events, std::size_t in_index);

// Which unsynced changes a cut keeps.
struct Choice {
    enum class Kind {
        synced_only,       // everything unsynced lost
        everything,        // nothing lost (what a killed process leaves)
        last_page_torn,    // nothing lost but the last sector of the last written page
        random_subset,     // each unsynced change kept or lost at random; some kept pages torn
        entry_combination  // all data kept; the unsynced entry changes in entry_mask kept
    };
    Kind kind = Kind::synced_only;
    std::uint32_t seed = 0;
    // Bit i: the i-th unsynced entry change before the cut is kept.
    std::uint64_t entry_mask = 0;
};
std::string to_text(const Choice& in_choice);

class CrashModel {
  public:
    CrashModel(Files in_initial, const std::vector<Event>& in_events);

    // The folder after the first in_cut events, with the unsynced changes in_choice keeps.
    Files state_after(std::size_t in_cut, const Choice& in_choice) const;

    std::size_t event_count() const { return m_event_count; }
    // How many folder entry changes before in_cut are not yet durable there.
    std::size_t unsynced_entries(std::size_t in_cut) const;
    // Indexes of the events that sync something.
    const std::vector<std::size_t>& sync_events() const { return m_sync_events; }
    // Indexes of the events that change what a cut could leave (writes, truncations, creations,
    // entry changes, syncs).
    const std::vector<std::size_t>& changing_events() const { return m_changing_events; }

  private:
    struct Operation {
        enum class Kind { write, truncate, link, rename, unlink };
        Kind kind = Kind::write;
        std::size_t event = 0;
        // The first event after this one that makes it durable (event_count when none).
        std::size_t durable_from = 0;
        std::size_t inode = 0;
        std::int64_t offset = 0;
        std::string data;
        std::string name;
        std::string target;
    };

    void add_data(Operation::Kind in_kind, std::size_t in_event, std::size_t in_inode,
                  std::int64_t in_offset, std::string in_data);
    void add_entry(Operation::Kind in_kind, std::size_t in_event, const std::string& in_name,
                   const std::string& in_target, std::size_t in_inode);
    void sync_inode(std::size_t in_event, std::size_t in_inode);
    void sync_folder(std::size_t in_event, const std::string& in_folder);
    void sync_everything(std::size_t in_event);
    std::vector<bool> kept_operations(std::size_t in_cut, const Choice& in_choice,
                                      std::size_t* out_torn) const;

    std::vector<std::string> m_initial_contents;  // by inode; new inodes start empty
    std::map<std::string, std::size_t> m_initial_names;
    std::vector<Operation> m_operations;
    std::size_t m_event_count = 0;
    std::vector<std::size_t> m_sync_events;
    std::vector<std::size_t> m_changing_events;
};

}  // namespace powerloss

#endif
