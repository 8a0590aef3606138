/*
 * Turns a board id into a confined path and reads, replaces or removes the file there. The reads
 * go from id check to path to bytes to parsed document, and on success hand the document's kept
 * elements to remember_kept_elements. write_board_file closes that loop: it fetches those elements
 * again when the document it is given carries none. Byte-level access goes through a folder
 * descriptor opened for that one call, so the file name is resolved inside that folder and not
 * through the whole path again.
 */
#include "storage/board_files.h"
#include "storage/kept_elements.h"

#include "core/atomic_write.h"
#include "core/fd_read.h"
#include "security/validate.h"
#include "storage/data_area.h"
#include "storage/element_cache.h"
#include "storage/read_capped.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::storage {
namespace fs = std::filesystem;

std::string board_file_name(std::string_view board_id) {
    return "board-" + std::string(board_id) + ".json";
}

Result<fs::path> board_file_path(const fs::path& boards_dir, std::string_view board_id) {
    return security::confine_file(boards_dir, board_file_name(board_id), "Board file");
}

Result<model::BoardData> read_board_file(std::string_view board_id) {
    if (auto r = security::validate_id(board_id, "board"); !r)
        return fail(r.error());
    auto dir = boards_dir();
    if (!dir)
        return fail(dir.error());
    auto path = board_file_path(*dir, board_id);
    if (!path)
        return fail(path.error());
    auto bytes = read_board_bytes(*path);
    if (!bytes) {
        if (bytes.error().kind == ReadFileError::Kind::NotFound)
            return fail("Board not found: " + std::string(board_id));
        return fail(bytes.error().message);
    }
    auto doc = model::parse_board_data(*bytes);
    if (!doc)
        return fail("Failed to parse board file: " + doc.error());
    remember_kept_elements(board_id, doc->kept_elements);
    return doc;
}

Result<std::optional<model::BoardData>, BoardFileFailure>
read_board_file_if_present(const fs::path& boards_dir, std::string_view board_id) {
    using K = BoardMetadataFailureKind;
    // A refused id or path is reported as Transient, which keeps it apart from the kinds that
    // speak about the file's content or size.
    if (auto r = security::validate_id(board_id, "board"); !r)
        return Err{BoardFileFailure{K::Transient, r.error()}};
    auto path = board_file_path(boards_dir, board_id);
    if (!path)
        return Err{BoardFileFailure{K::Transient, path.error()}};
    auto bytes = read_board_bytes(*path);
    if (!bytes) {
        const auto& e = bytes.error();
        switch (e.kind) {
        // A missing file is a successful answer with no value, so callers must test both the
        // result and the optional.
        case ReadFileError::Kind::NotFound:
            return std::optional<model::BoardData>{};
        case ReadFileError::Kind::TooLarge:
            return Err{BoardFileFailure{K::TooLarge, e.message}};
        case ReadFileError::Kind::Io:
            // EILSEQ means an illegal byte sequence, a fault of the content that another read
            // would meet again, so it counts as Unparseable. Other I/O errors count as Transient.
            return Err{BoardFileFailure{e.sys_errno == EILSEQ ? K::Unparseable : K::Transient, e.message}};
        }
    }
    auto doc = model::parse_board_data(*bytes);
    if (!doc)
        return Err{BoardFileFailure{K::Unparseable, "Failed to parse board file: " + doc.error()}};
    remember_kept_elements(board_id, doc->kept_elements);
    return std::optional<model::BoardData>{std::move(*doc)};
}

bool board_file_is_readable(const fs::path& boards_dir, std::string_view board_id) {
    // This is a full read and parse, so a good file also refreshes the remembered kept elements. A
    // missing file gives ok with no value and therefore false.
    auto r = read_board_file_if_present(boards_dir, board_id);
    return r.ok() && r->has_value();
}

namespace {

// The boards folder a board file path lies in, opened without following a link at its name.
struct BoardsFolder : NoFollowFolder {
    explicit BoardsFolder(const fs::path& file) : NoFollowFolder(file.parent_path()) {}
    std::string failure(const fs::path& file) const {
        return NoFollowFolder::failure(file.parent_path(), "boards");
    }
};

} // namespace

CappedRead read_board_bytes(const fs::path& path) {
    BoardsFolder folder(path);
    if (folder.fd < 0) {
        // An absent folder is reported as NotFound, just like an absent file, so callers need only
        // one test for a board that is not there.
        if (is_absent_errno(folder.error))
            return Err{ReadFileError{ReadFileError::Kind::NotFound,
                                     "Failed to read board file: " + os_error_text(folder.error),
                                     folder.error}};
        return Err{ReadFileError{ReadFileError::Kind::Io,
                                 "Failed to read board file: " + folder.failure(path), folder.error}};
    }
    return read_file_capped_at(folder.fd, path.filename().c_str(), "board file");
}

WriteResult replace_board_file(const fs::path& path, std::string_view bytes) {
    BoardsFolder folder(path);
    if (folder.fd < 0)
        return fail("Failed to create temp file: " + folder.failure(path));
    return atomic_write_at(folder.fd, path.filename().string(), bytes);
}

Result<void> remove_board_file(const fs::path& path) {
    BoardsFolder folder(path);
    if (folder.fd < 0) {
        if (folder.error == ENOENT)
            return {};
        return fail(folder.failure(path));
    }
    // The name is removed relative to the open folder. ENOENT counts as done, so removing the same
    // board twice succeeds both times.
    if (::unlinkat(folder.fd, path.filename().c_str(), 0) != 0 && errno != ENOENT)
        return fail(os_error_text(errno));
    return {};
}

Result<void> write_board_file(const fs::path& boards_dir, const model::BoardData& document) {
    if (auto r = security::validate_id(document.board.id, "board"); !r)
        return fail(r.error());
    auto path = board_file_path(boards_dir, document.board.id);
    if (!path)
        return fail(path.error());
    // A document made elsewhere (the cloud's, a copy) puts back what the file kept aside.
    std::optional<model::BoardData> with_kept;
    // A document with kept elements of its own is written as it is. If it has none but two are
    // remembered for this id, a copy is made and written with those two; without this the write
    // would drop them from the file. The copy is needed because the caller's document is const,
    // and it is made only in this case.
    if (document.kept_elements.empty())
        if (auto kept = kept_elements_of(document.board.id); !kept.empty()) {
            with_kept = document;
            with_kept->kept_elements = std::move(kept);
        }
    auto bytes = model::serialize_board_data(with_kept ? *with_kept : document);
    if (!bytes)
        return fail("Failed to serialize board: " + bytes.error());
    if (auto w = replace_board_file(*path, *bytes); !w)
        return fail(w.error());
    return {};
}

} // namespace tobrel::storage
