#include "batch_plan.h"

#include "escape.h"
#include "file_checks.h"
#include "messages.h"
#include "system_services.h"

#include <filesystem>
#include <map>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

// The names SQLite gives a database's journal and WAL files beside it. The library keeps one
// call's names apart; two outputs of one batch are the plan's to keep apart.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// Inputs by file identity: an output is the same file as an input however it is spelled.
std::map<FileIdentity, std::string> inputs_by_identity(const std::vector<std::string>& in_inputs) {
    std::map<FileIdentity, std::string> inputs;
    for (const std::string& input : in_inputs) {
        // An input without an identity is left out, and when two inputs are the same file the
        // first spelling is kept for the message.
        if (const auto identity = file_identity(input)) {
            inputs.emplace(*identity, input);
        }
    }
    return inputs;
}

// The batch's outputs by the system's key of their names (name_key), each with its output name
// and its input.
using OutputsByKey = std::map<std::string, std::pair<std::string, std::string>>;

void refuse_companions(const OutputsByKey& in_outputs, std::vector<std::string>& out_refusals) {
    for (const auto& [key, names] : in_outputs) {
        const auto& [output, input] = names;
        for (const char* suffix : kCompanionSuffixes) {
            const auto companion = in_outputs.find(name_key(output + suffix));
            if (companion != in_outputs.end()) {
                out_refusals.push_back(quote_name(companion->second.first) + " (from " +
                                       quote_name(companion->second.second) + ") is SQLite's " +
                                       suffix + " name for " + quote_name(output) + " (from " +
                                       quote_name(input) +
                                       "); convert them into different folders");
            }
        }
    }
}

}  // namespace

BatchPlan plan_batch(const BatchOptions& in_options) {
    BatchPlan plan;
    OutputsByKey outputs;
    const auto input_of_identity = inputs_by_identity(in_options.inputs);
    for (const std::string& input : in_options.inputs) {
        BatchItem item;
        item.request = in_options.conversion;
        item.request.source = input;
        // The plan skips an output that exists; one that appears meanwhile is skipped the same way.
        item.request.when_destination_exists = Status::skipped;
        const std::string name = fs::u8path(input).filename().u8string();
        if (name.empty() || name == "." || name == ".." || file_kind(input) == FileKind::folder) {
            item.decided = decided_outcome(item.request, Status::error,
                                           kind_refusal(input, FileKind::folder, Role::source));
            plan.items.push_back(std::move(item));
            continue;
        }
        const std::string& output = item.request.destination =
            (fs::u8path(in_options.out_dir) / fs::u8path(name)).u8string();

        // On Windows, outputs that differ in letter case only are one file.
        const auto [earlier, inserted] =
            outputs.emplace(name_key(output), std::make_pair(output, input));
        if (!inserted) {
            plan.refusals.push_back(quote_name(earlier->second.second) + " and " +
                                    quote_name(input) + " would both be written to " +
                                    quote_name(output) + "; convert them into different folders");
        }
        if (const auto identity = file_identity(output)) {
            const auto overwritten = input_of_identity.find(*identity);
            if (overwritten != input_of_identity.end()) {
                plan.refusals.push_back(quote_name(output) + " would overwrite the input " +
                                        quote_name(overwritten->second) +
                                        "; choose another --out-dir");
            }
        }
        // As a single conversion decides: nothing would be written for an input the library
        // finds already migrated, so what stands at its output does not matter.
        item.inspection = inspect_source(item.request);
        item.decided = already_migrated_outcome(item.request, item.inspection);
        if (!item.decided && !item.request.force && entry_exists(output)) {
            item.decided =
                decided_outcome(item.request, Status::skipped, destination_exists_message(output));
        }
        plan.items.push_back(std::move(item));
    }
    refuse_companions(outputs, plan.refusals);
    return plan;
}

}  // namespace session_convert
