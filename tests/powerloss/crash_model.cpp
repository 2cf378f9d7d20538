/*
 * Rebuilds the folder contents that a power cut could leave at a chosen point of a recorded run.
 * The log is parsed into events, and the CrashModel constructor replays them once, turning them
 * into a list of small operations on numbered inodes and names, each stamped with the event that
 * made it durable. For a cut and a choice, kept_operations() then decides which operations
 * survive, and state_after() applies those to a copy of the starting folder. The operation list
 * stays in event order, which both the replay and the numbering of unsynced entry changes depend
 * on.
 */
#include "crash_model.h"

#include "record_format.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace powerloss {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPageSize = 4096;
constexpr std::size_t kSectorSize = 512;
// The largest size_t, so it is above any event index: an operation that was never synced counts as
// unsynced at each cut without a special case.
constexpr std::size_t kNever = static_cast<std::size_t>(-1);

std::string read_whole(const fs::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + in_path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder an entry lives in, as the recorder names folders ("." for the watched one).
std::string folder_of(const std::string& in_name) {
    // "sub/a" gives "sub" and "a" gives ".". The result must match the folder names in the open
    // events, because sync_folder() compares them as plain text.
    const std::string::size_type slash = in_name.rfind('/');
    return slash == std::string::npos ? "." : in_name.substr(0, slash);
}

const char* type_name(std::uint32_t in_type) {
    switch (in_type) {
        case POWERLOSS_OPEN:
            return "open";
        case POWERLOSS_WRITE:
            return "write";
        case POWERLOSS_TRUNCATE:
            return "truncate";
        case POWERLOSS_SYNC:
            return "sync";
        case POWERLOSS_RENAME:
            return "rename";
        case POWERLOSS_UNLINK:
            return "unlink";
        case POWERLOSS_MKDIR:
            return "mkdir";
        case POWERLOSS_MARK:
            return "mark";
        case POWERLOSS_LINK:
            return "link";
        default:
            return "?";
    }
}

}  // namespace

// Subfolders are not entered, and keys are bare file names. The constructor looks up names from
// the log in this map, so both have to be relative to the same folder.
Files snapshot_folder(const std::string& in_folder) {
    Files files;
    for (const fs::directory_entry& entry : fs::directory_iterator(in_folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = read_whole(entry.path());
        }
    }
    return files;
}

// Clears the folder first so that nothing from an earlier state mixes with this one. Subfolders
// are not created: a name such as "sub/a" fails to open and ends in the exception below.
void write_folder(const std::string& in_folder, const Files& in_files) {
    for (const fs::directory_entry& entry : fs::directory_iterator(in_folder)) {
        fs::remove_all(entry.path());
    }
    for (const auto& [name, content] : in_files) {
        std::ofstream out(fs::path(in_folder) / name, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + name + " in " + in_folder);
        }
    }
}

// Each record is a fixed header followed directly by its first name, second name and data, with
// the lengths given in the header. An empty log gives no events, and a log that ends inside a
// record throws instead of returning the part read so far.
std::vector<Event> read_log(const std::string& in_path) {
    const std::string log = read_whole(in_path);
    std::vector<Event> events;
    std::size_t at = 0;
    while (at < log.size()) {
        powerloss_record record{};
        // Compares against the bytes that are left instead of adding to the position. The position
        // never passes the end of the log, so the subtraction cannot wrap.
        if (log.size() - at < sizeof record) {
            throw std::runtime_error("truncated record in " + in_path);
        }
        // Copies the bytes into a real record, because the position in the string need not be
        // aligned for one.
        std::copy_n(log.data() + at, sizeof record, reinterpret_cast<char*>(&record));
        at += sizeof record;
        // Starting the sum as size_t keeps narrower length fields from wrapping when they are
        // added.
        const std::size_t length =
            std::size_t{record.first_length} + record.second_length + record.data_length;
        if (log.size() - at < length) {
            throw std::runtime_error("truncated record in " + in_path);
        }
        Event event;
        event.type = record.type;
        event.flags = record.flags;
        event.id = record.id;
        event.offset = record.offset;
        event.first = log.substr(at, record.first_length);
        at += record.first_length;
        event.second = log.substr(at, record.second_length);
        at += record.second_length;
        event.data = log.substr(at, record.data_length);
        at += record.data_length;
        events.push_back(std::move(event));
    }
    return events;
}

std::string describe(const std::vector<Event>& in_events, std::size_t in_index) {
    // A cut can lie after the last event, and its index then has no event to describe.
    if (in_index >= in_events.size()) {
        return "the end";
    }
    const Event& event = in_events[in_index];
    std::ostringstream text;
    text << "#" << in_index << " " << type_name(event.type) << " ";
    std::string name = event.first;
    if (event.type == POWERLOSS_WRITE || event.type == POWERLOSS_TRUNCATE ||
        event.type == POWERLOSS_SYNC) {
        // These events carry an id and not a name, so the name comes from an open with that id.
        // The search runs backwards because an id can be opened again for another file, and the
        // nearest earlier open is the one that applies.
        for (std::size_t i = in_index; i-- > 0;) {
            if (in_events[i].type == POWERLOSS_OPEN && in_events[i].id == event.id) {
                name = in_events[i].first;
                break;
            }
        }
    }
    // The id -1 marks a sync of everything, as in the constructor, and has no name to show.
    text << (event.id == -1 ? "everything" : name);
    if (event.type == POWERLOSS_RENAME || event.type == POWERLOSS_LINK) {
        text << " -> " << event.second;
    } else if (event.type == POWERLOSS_WRITE) {
        text << " " << event.data.size() << "@" << event.offset;
    } else if (event.type == POWERLOSS_TRUNCATE) {
        text << " to " << event.offset;
    } else if (event.type == POWERLOSS_OPEN && (event.flags & POWERLOSS_OPEN_CREATED)) {
        text << " (created)";
    }
    return text.str();
}

// The seed or mask is part of the text, so a reported state can be built again from the message
// and its cut.
std::string to_text(const Choice& in_choice) {
    switch (in_choice.kind) {
        case Choice::Kind::synced_only:
            return "synced only";
        case Choice::Kind::everything:
            return "everything kept";
        case Choice::Kind::last_page_torn:
            return "last page torn";
        case Choice::Kind::random_subset:
            return "random subset " + std::to_string(in_choice.seed);
        case Choice::Kind::entry_combination:
            return "entry changes kept: mask " + std::to_string(in_choice.entry_mask);
    }
    return "?";
}

// Follows the run with two views: the local names map moves along with the events, while
// m_initial_names stays at the start for state_after(). Inodes are indexes into
// m_initial_contents: starting files "a" and "b" get 0 and 1, and the first file created gets 2.
CrashModel::CrashModel(Files in_initial, const std::vector<Event>& in_events)
    : m_event_count(in_events.size()) {
    for (auto& [name, content] : in_initial) {
        m_initial_names[name] = m_initial_contents.size();
        m_initial_contents.push_back(std::move(content));
    }
    std::map<std::string, std::size_t> names = m_initial_names;
    std::map<std::int64_t, std::size_t> open_inodes;
    std::map<std::int64_t, std::string> open_folders;
    std::size_t inode_count = m_initial_contents.size();

    for (std::size_t index = 0; index < in_events.size(); ++index) {
        const Event& event = in_events[index];
        // Writes, truncations and syncs leave this true. The other cases clear it when the event
        // cannot alter what a cut leaves.
        bool changing = true;
        switch (event.type) {
            case POWERLOSS_OPEN: {
                // Opening an existing file without truncating it only ties the id to an inode, so
                // a cut before or after it leaves the same states.
                changing = (event.flags & (POWERLOSS_OPEN_CREATED | POWERLOSS_OPEN_TRUNCATED)) != 0;
                if (event.flags & POWERLOSS_OPEN_FOLDER) {
                    open_folders[event.id] = event.first;
                    break;
                }
                // A created file always gets a new inode, even under a name used before, so data
                // of the earlier file cannot show up in it. The empty content added here keeps
                // inode_count equal to the size of m_initial_contents.
                if (event.flags & POWERLOSS_OPEN_CREATED) {
                    names[event.first] = inode_count++;
                    m_initial_contents.emplace_back();
                    add_entry(Operation::Kind::link, index, event.first, "", names[event.first]);
                }
                const auto found = names.find(event.first);
                // The snapshot and the log must belong together: a file that is neither in the
                // snapshot nor created, linked or renamed in the log cannot be modelled.
                if (found == names.end()) {
                    throw std::runtime_error("open of an unknown file: " +
                                             describe(in_events, index));
                }
                open_inodes[event.id] = found->second;
                // The truncation is an operation of its own, apart from the link of a created
                // file, because it becomes durable through a file sync and the link through a
                // folder sync.
                if (event.flags & POWERLOSS_OPEN_TRUNCATED) {
                    add_data(Operation::Kind::truncate, index, found->second, 0, "");
                }
                break;
            }
            case POWERLOSS_WRITE:
                // Data is tied to the inode behind the id and not to a name, so it follows the
                // file through later renames. An id without an earlier file open makes at() throw.
                add_data(Operation::Kind::write, index, open_inodes.at(event.id), event.offset,
                         event.data);
                break;
            case POWERLOSS_TRUNCATE:
                add_data(Operation::Kind::truncate, index, open_inodes.at(event.id), event.offset,
                         "");
                break;
            case POWERLOSS_SYNC:
                m_sync_events.push_back(index);
                if (event.id == -1) {
                    sync_everything(index);
                } else if (open_folders.count(event.id)) {
                    sync_folder(index, open_folders[event.id]);
                } else {
                    sync_inode(index, open_inodes.at(event.id));
                }
                break;
            case POWERLOSS_RENAME: {
                const auto found = names.find(event.first);
                if (found == names.end()) {
                    changing = false;  // a folder, or a file from outside the watched folder
                    break;
                }
                add_entry(Operation::Kind::rename, index, event.first, event.second, found->second);
                // The inode is copied out before the erase, which invalidates the iterator.
                // Setting the new name afterwards replaces a file that had it, as a rename does.
                const std::size_t inode = found->second;
                names.erase(found);
                names[event.second] = inode;
                break;
            }
            case POWERLOSS_LINK: {
                const auto found = names.find(event.first);
                if (found == names.end()) {
                    changing = false;  // a file from outside the watched folder
                    break;
                }
                names[event.second] = found->second;
                // A link stores the new name as its name and leaves the target empty, just like a
                // creation. The iterator is still valid here, since inserting into a std::map does
                // not invalidate iterators.
                add_entry(Operation::Kind::link, index, event.second, "", found->second);
                break;
            }
            case POWERLOSS_UNLINK:
                changing = names.erase(event.first) > 0;
                if (changing) {
                    // An unlink is replayed by name alone, so its inode is just 0. That index
                    // exists, because a name that could be erased belongs to at least one inode.
                    add_entry(Operation::Kind::unlink, index, event.first, "", 0);
                }
                break;
            default:
                changing = false;
        }
        if (changing) {
            m_changing_events.push_back(index);
        }
    }
}

// Stores a truncation as one operation whose offset is the new length, and splits a write at page
// borders. A write of 6000 bytes at offset 3000 becomes 1096 bytes at 3000, 4096 at 4096 and 808
// at 8192. An empty write adds no operation.
void CrashModel::add_data(Operation::Kind in_kind, std::size_t in_event, std::size_t in_inode,
                          std::int64_t in_offset, std::string in_data) {
    Operation operation;
    operation.kind = in_kind;
    operation.event = in_event;
    operation.durable_from = kNever;
    operation.inode = in_inode;
    if (in_kind != Operation::Kind::write) {
        operation.offset = in_offset;
        m_operations.push_back(std::move(operation));
        return;
    }
    // The page cache writes pages back one by one: each page of a write is lost or kept alone.
    std::size_t done = 0;
    while (done < in_data.size()) {
        const std::int64_t at = in_offset + static_cast<std::int64_t>(done);
        const std::size_t room = static_cast<std::size_t>(kPageSize - at % kPageSize);
        const std::size_t length = std::min(room, in_data.size() - done);
        operation.offset = at;
        operation.data = in_data.substr(done, length);
        // Copied and not moved, because the next page reuses the same operation with a new offset
        // and data.
        m_operations.push_back(operation);
        done += length;
    }
}

void CrashModel::add_entry(Operation::Kind in_kind, std::size_t in_event,
                           const std::string& in_name, const std::string& in_target,
                           std::size_t in_inode) {
    Operation operation;
    operation.kind = in_kind;
    operation.event = in_event;
    operation.durable_from = kNever;
    operation.inode = in_inode;
    operation.name = in_name;
    operation.target = in_target;
    m_operations.push_back(std::move(operation));
}

// Counts the same changes, in the same order, that kept_operations() numbers for entry_mask, so
// the result tells how many mask bits matter at this cut.
std::size_t CrashModel::unsynced_entries(std::size_t in_cut) const {
    std::size_t count = 0;
    for (const Operation& operation : m_operations) {
        const bool entry =
            operation.kind != Operation::Kind::write && operation.kind != Operation::Kind::truncate;
        // With a rename at event 5 and its folder synced at event 8, the rename counts for cuts 6
        // to 8. From cut 9 on the sync itself lies before the cut, and the rename is durable.
        if (entry && operation.event < in_cut && operation.durable_from >= in_cut) {
            ++count;
        }
    }
    return count;
}

// Called while the log is replayed, so only data recorded before the sync is in the list.
// Operations that already have a stamp keep it, which leaves the first sync as the one that
// counts.
void CrashModel::sync_inode(std::size_t in_event, std::size_t in_inode) {
    for (Operation& operation : m_operations) {
        const bool data =
            operation.kind == Operation::Kind::write || operation.kind == Operation::Kind::truncate;
        if (data && operation.inode == in_inode && operation.durable_from == kNever) {
            operation.durable_from = in_event;
        }
    }
}

void CrashModel::sync_folder(std::size_t in_event, const std::string& in_folder) {
    for (Operation& operation : m_operations) {
        const bool entry = operation.kind == Operation::Kind::link ||
                           operation.kind == Operation::Kind::rename ||
                           operation.kind == Operation::Kind::unlink;
        // A rename between folders counts as durable once its target's folder is synced.
        const std::string& name =
            operation.kind == Operation::Kind::rename ? operation.target : operation.name;
        // The folder must match exactly: a sync of "." covers "a" but not "sub/a".
        if (entry && folder_of(name) == in_folder && operation.durable_from == kNever) {
            operation.durable_from = in_event;
        }
    }
}

void CrashModel::sync_everything(std::size_t in_event) {
    for (Operation& operation : m_operations) {
        if (operation.durable_from == kNever) {
            operation.durable_from = in_event;
        }
    }
}

// Which operations before in_cut persist; *out_torn: the one kept with its last sector lost.
std::vector<bool> CrashModel::kept_operations(std::size_t in_cut, const Choice& in_choice,
                                              std::size_t* out_torn) const {
    // The generator depends only on the seed and the cut, so the same choice at the same cut gives
    // the same state again, while other cuts draw their own sequence.
    std::mt19937 random(in_choice.seed * 2654435761u + static_cast<std::uint32_t>(in_cut));
    std::vector<bool> kept(m_operations.size(), false);
    std::set<std::string> blocked;  // names with a lost change: their later changes are lost too
    std::size_t unsynced_entry = 0;
    *out_torn = kNever;
    // Stopping at the first operation at or after the cut is enough because the list is in event
    // order. Those after it stay marked as not kept.
    for (std::size_t i = 0; i < m_operations.size() && m_operations[i].event < in_cut; ++i) {
        const Operation& operation = m_operations[i];
        // Durable operations skip everything below: they use up no random draw and no mask bit,
        // and they are not held back by a blocked name.
        if (operation.durable_from < in_cut) {
            kept[i] = true;
            continue;
        }
        const bool entry =
            operation.kind != Operation::Kind::write && operation.kind != Operation::Kind::truncate;
        bool keep = false;
        switch (in_choice.kind) {
            case Choice::Kind::synced_only:
                break;
            case Choice::Kind::everything:
            case Choice::Kind::last_page_torn:
                keep = true;
                break;
            case Choice::Kind::random_subset:
                keep = random() % 2 == 0;
                break;
            case Choice::Kind::entry_combination:
                // Mask 5, binary 101, asks for the first and third unsynced entry changes and
                // drops the second. Data is kept whatever the mask says.
                keep = !entry || ((in_choice.entry_mask >> unsynced_entry) & 1u) != 0;
                break;
        }
        if (entry) {
            // Counted whether the change is kept or not, so a bit's meaning does not depend on the
            // other bits.
            ++unsynced_entry;
        }
        if (entry) {
            const bool has_target = !operation.target.empty();
            // Suppose ".tmp" is created and then renamed to "dest", both unsynced, with mask 2.
            // The creation is lost and blocks ".tmp", so the rename is lost too although its bit
            // is set, and "dest" becomes blocked as well.
            keep = keep && !blocked.count(operation.name) &&
                   !(has_target && blocked.count(operation.target));
            if (!keep) {
                blocked.insert(operation.name);
                if (has_target) {
                    blocked.insert(operation.target);
                }
            }
        }
        kept[i] = keep;
        // Each later kept write replaces the index, which leaves the last one. Durable writes
        // never get here, so synced data is not torn.
        if (keep && operation.kind == Operation::Kind::write &&
            in_choice.kind == Choice::Kind::last_page_torn) {
            *out_torn = i;
        }
    }
    if (in_choice.kind == Choice::Kind::random_subset) {
        // One kept unsynced page, picked at random, is torn.
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // Durable writes are marked as kept too, so they have to be left out again here.
            if (kept[i] && m_operations[i].kind == Operation::Kind::write &&
                m_operations[i].durable_from >= in_cut && m_operations[i].event < in_cut) {
                candidates.push_back(i);
            }
        }
        // About half of the random states that have a candidate get a torn page. The check for an
        // empty list comes first because the modulo below needs a size above zero.
        if (!candidates.empty() && random() % 2 == 0) {
            *out_torn = candidates[random() % candidates.size()];
        }
    }
    return kept;
}

// Works on copies of the starting contents and names, so one model can be asked for many states in
// any order. A cut of 0 gives the starting folder.
Files CrashModel::state_after(std::size_t in_cut, const Choice& in_choice) const {
    std::size_t torn = kNever;
    const std::vector<bool> kept = kept_operations(in_cut, in_choice, &torn);
    std::vector<std::string> contents = m_initial_contents;
    std::map<std::string, std::size_t> names = m_initial_names;
    for (std::size_t i = 0; i < m_operations.size(); ++i) {
        if (!kept[i]) {
            continue;
        }
        const Operation& operation = m_operations[i];
        std::string& content = contents[operation.inode];
        switch (operation.kind) {
            case Operation::Kind::write: {
                std::size_t length = operation.data.size();
                if (i == torn) {
                    // The torn write loses its last 512 bytes: 4096 becomes 3584, and a piece of
                    // 512 bytes or less loses all of its data. The lost part keeps whatever the
                    // file held there.
                    length = length > kSectorSize ? length - kSectorSize : 0;
                }
                const std::size_t at = static_cast<std::size_t>(operation.offset);
                // An earlier page may be lost while a later one is kept. If only the page at 4096
                // survives in a new file, the first 4096 bytes become zeros. The resize also keeps
                // the position valid for replace().
                if (content.size() < at + length) {
                    content.resize(at + length, '\0');
                }
                content.replace(at, length, operation.data, 0, length);
                break;
            }
            case Operation::Kind::truncate:
                // Works in both directions: a longer length fills the new part with zeros.
                content.resize(static_cast<std::size_t>(operation.offset), '\0');
                break;
            case Operation::Kind::link:
                names[operation.name] = operation.inode;
                break;
            case Operation::Kind::rename: {
                const auto found = names.find(operation.name);
                // The old name can be missing. If "sub/a" is created and renamed to "b", a sync of
                // "." makes the rename durable while the creation in "sub" may still be lost, and
                // the rename then has nothing to move.
                if (found != names.end()) {
                    const std::size_t inode = found->second;
                    names.erase(found);
                    names[operation.target] = inode;
                }
                break;
            }
            case Operation::Kind::unlink:
                names.erase(operation.name);
                break;
        }
    }
    // A file's content moves into the state unless another name links to it: states are
    // rebuilt thousands of times per run, and a copy of every file costs most of that time.
    std::vector<int> links(contents.size(), 0);
    // An inode that no name points to keeps a count of 0 and does not appear in the result, even
    // when its data was synced.
    for (const auto& entry : names) {
        ++links[entry.second];
    }
    Files files;
    for (const auto& [name, inode] : names) {
        // Only the last name of an inode may take the content by move. With two names the count
        // goes from 2 to 1 and copies, then from 1 to 0 and moves.
        files[name] = --links[inode] == 0 ? std::move(contents[inode]) : contents[inode];
    }
    return files;
}

}  // namespace powerloss
