/*
 * Keeps the record of a data move in migration_state.json, so that its progress can be read back
 * after a restart. start_migration_state writes a new record, set_migration_phase loads it,
 * changes the phase and writes it back, and clear_migration_state removes it; a phase can
 * therefore be set only after a start. Nothing is held in memory between calls: the file is the
 * state. In the file the phase is a name, and one table turns names into enum values and back.
 */
#include "device_config/device_config.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/utf8.h"
#include "json/json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tobrel::device_config {
namespace fs = std::filesystem;

namespace {

constexpr const char* TARGET = "app_lib::device_config";

// The file form: the phase as its name, checked against the table after reading.
struct StateFile {
    bool in_progress = false;
    std::optional<std::string> source_path;
    std::optional<std::string> target_path;
    std::optional<std::string> started_at;
    // Held as plain text so that an unknown name gets through the JSON reading and is refused in
    // parse_migration_state, with the accepted names in the message.
    std::string phase;
};

constexpr auto json_record(json::Of<StateFile>) {
    using namespace json::describe;
    return record<StateFile>("struct MigrationState",
                             field("inProgress", &StateFile::in_progress, required, needs_value),
                             field("sourcePath", &StateFile::source_path, optional, may_leave_off),
                             field("targetPath", &StateFile::target_path, optional, may_leave_off),
                             field("startedAt", &StateFile::started_at, optional, may_leave_off),
                             field("phase", &StateFile::phase, required, needs_value));
}

struct PhaseName {
    MigrationPhase phase;
    std::string_view file;
    std::string_view log;
};
// Searched by value, never indexed by it: the enum starts at 1, so Copying is 2 while its row is
// at index 1. A new phase needs a row here, or it would be written as notStarted and refused when
// read.
constexpr std::array<PhaseName, 5> PHASES{{
    {MigrationPhase::NotStarted, "notStarted", "NotStarted"},
    {MigrationPhase::Copying, "copying", "Copying"},
    {MigrationPhase::Verifying, "verifying", "Verifying"},
    {MigrationPhase::UpdatingConfig, "updatingConfig", "UpdatingConfig"},
    {MigrationPhase::Complete, "complete", "Complete"},
}};

} // namespace

std::string_view phase_file_name(MigrationPhase phase) {
    for (const auto& p : PHASES)
        if (p.phase == phase)
            return p.file;
    // Reached only by a value without a row, such as a 0 cast to the enum.
    return "notStarted";
}

std::string_view phase_log_name(MigrationPhase phase) {
    for (const auto& p : PHASES)
        if (p.phase == phase)
            return p.log;
    return "NotStarted";
}

Result<MigrationState> parse_migration_state(std::string_view text) {
    auto file = json::from_text<StateFile>(text);
    if (!file)
        return fail(file.error());
    // The match is exact, case included: "copying" is accepted, the log form "Copying" is not.
    // Moving the paths out inside the loop is sound because the function returns at once, and
    // file->phase stays whole for the message below.
    for (const auto& p : PHASES) {
        if (p.file == file->phase)
            return MigrationState{file->in_progress, std::move(file->source_path),
                                  std::move(file->target_path), std::move(file->started_at), p.phase};
    }
    std::string msg = "unknown variant ";
    json::append_string(msg, file->phase);
    // The names are spelled out here, apart from PHASES, so a change to the table has to be
    // repeated in this text.
    return fail(msg + ", expected one of `notStarted`, `copying`, `verifying`, `updatingConfig`, `complete`");
}

std::string serialize_migration_state(const MigrationState& state) {
    StateFile file{state.in_progress, state.source_path, state.target_path, state.started_at,
                   std::string(phase_file_name(state.phase))};
    auto text = json::to_pretty_text(file);
    return text ? std::move(*text) : std::string{};
}

Result<fs::path> migration_state_path() {
    auto app = app_data_dir();
    if (!app)
        return fail(app.error());
    return *app / MIGRATION_STATE_FILE;
}

std::optional<MigrationState> load_migration_state(const fs::path& path) {
    struct stat st;
    // No record is the normal case when no move is under way, hence no log line; the failures
    // further down each leave a warning.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    if (in)
        buf << in.rdbuf();
    if (!in || in.bad()) {
        log::warn(TARGET, "Failed to read migration state: " + os_error_text(errno));
        return std::nullopt;
    }
    const std::string text = buf.str();
    if (!utf8::is_valid(text)) {
        log::warn(TARGET, "Failed to read migration state: stream did not contain valid UTF-8");
        return std::nullopt;
    }
    auto state = parse_migration_state(text);
    if (!state) {
        log::warn(TARGET, "Failed to parse migration state (corrupted?): " + state.error());
        return std::nullopt;
    }
    return std::move(*state);
}

Result<void> save_migration_state(const fs::path& path, const MigrationState& state) {
    if (auto w = atomic_write(path, serialize_migration_state(state)); !w)
        return fail("Failed to write migration state: " + w.error());
    log::debug(TARGET, "Saved migration state to " + path.string());
    return {};
}

Result<void> start_migration_state(const fs::path& source, const fs::path& target) {
    auto path = migration_state_path();
    if (!path)
        return fail(path.error());
    // JSON text has to be UTF-8 but a path may hold other bytes, so both go through lossy_text.
    // For such a path the record is a readable form and not the exact name.
    MigrationState state{true, lossy_text(source), lossy_text(target), now_rfc3339(),
                         MigrationPhase::Copying};
    // Any earlier record is replaced without being read. The start is logged only once the record
    // is on disk.
    if (auto r = save_migration_state(*path, state); !r)
        return r;
    log::info(TARGET, "Migration started: " + source.string() + " -> " + target.string());
    return {};
}

Result<void> set_migration_phase(MigrationPhase phase) {
    auto path = migration_state_path();
    if (!path)
        return fail(path.error());
    // An unreadable or corrupt record also ends here with the same error; the log warning from the
    // load tells the cases apart.
    auto state = load_migration_state(*path);
    if (!state)
        return fail("No migration state found");
    // Only the phase changes: paths, start time and in_progress are written back as loaded, so
    // even Complete leaves in_progress true. No order of phases is enforced.
    state->phase = phase;
    if (auto r = save_migration_state(*path, *state); !r)
        return r;
    log::debug(TARGET, "Migration phase updated to " + std::string(phase_log_name(phase)));
    return {};
}

Result<void> clear_migration_state(const fs::path& path) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // present and is removed; stat would report it missing and leave it behind.
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    if (::unlink(path.c_str()) != 0)
        return fail("Failed to remove migration state: " + os_error_text(errno));
    log::debug(TARGET, "Cleared migration state at " + path.string());
    return {};
}

} // namespace tobrel::device_config
