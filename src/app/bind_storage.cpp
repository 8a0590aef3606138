// Bodies of the local board store's commands. Each resolves the current data area once, at its
// start, and hands it to the store, so a sign-in or sign-out while it runs cannot move its writes.
#include "app/binding.h"
#include "core/huge_pages.h"
#include "model/board_data.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "storage/data_notices.h"
#include "json/json.h"

#include <exception>

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
namespace model = tobrel::model;
namespace storage = tobrel::storage;

} // namespace

template <> struct tobrel::app::ArgReader<model::BoardData> {
    static Result<model::BoardData> read(const tobrel::json::Value& v) {
        return model::deserialize_patch_board_data(v);
    }
};
template <> struct tobrel::app::ArgReader<model::Board> {
    static Result<model::Board> read(const tobrel::json::Value& v) {
        return model::deserialize_patch_board(v);
    }
};
template <> struct tobrel::app::ArgReader<model::Element> {
    static Result<model::Element> read(const tobrel::json::Value& v) {
        auto list = model::deserialize_patch_element(tobrel::json::Value(tobrel::json::Array{v}));
        if (!list)
            return tobrel::fail(list.error());
        return std::move(list->front());
    }
};
template <> struct tobrel::app::ArgReader<model::ViewportState> {
    static Result<model::ViewportState> read(const tobrel::json::Value& v) {
        auto vp = model::deserialize_patch_viewport(v);
        if (!vp)
            return tobrel::fail(vp.error());
        return **vp; // null never reaches here: an absent or null optional argument reads as none
    }
};
template <> struct tobrel::app::ReplyWriter<model::Board> {
    static void write(tobrel::json::Writer& w, const model::Board& b) {
        std::string text;
        model::serialize_board(b, text);
        w.raw(text);
    }
};
// Written straight into the reply: the bytes of serialize_board_data, with no second copy, into
// the spent buffer of the file text (a reply is about the file's size; a larger one grows it),
// or else into one buffer reserved at once.
template <> struct tobrel::app::ReplyWriter<storage::OpenedBoard> {
    static std::string take_buffer(storage::OpenedBoard& b) {
        std::string out = std::move(b.spare);
        out.clear();
        if (out.capacity() <= b.file_size) {
            out.reserve(model::board_text_estimate(b.elements->size()));
            tobrel::advise_huge_pages(out.data(), out.capacity());
        }
        return out;
    }
    static void write(tobrel::json::Writer& w, const storage::OpenedBoard& b) {
        model::write_board_data(w, b.board, *b.elements, b.viewport, b.not_shown);
    }
};

TOBREL_BIND_COMMANDS(storage) {
    commands.bind("list_boards", [](const Context&) -> Result<std::vector<model::Board>> {
        return guarded("list_boards", []() -> Result<std::vector<model::Board>> {
            auto area = storage::resolve_data_area();
            if (!area)
                return tobrel::fail(area.error());
            return storage::list_boards(*area);
        });
    });
    // What the store mended on its own (a board list rebuilt, a move recovered, a folder that
    // cannot be written), each answered once: [{kind, title, message}].
    commands.bind("take_data_notices", [](const Context&) -> Result<tobrel::json::Value> {
        tobrel::json::Array out;
        for (auto& n : storage::take_data_notices()) {
            tobrel::json::Object o;
            o.set("kind", tobrel::json::Value(std::move(n.kind)));
            o.set("title", tobrel::json::Value(std::move(n.title)));
            o.set("message", tobrel::json::Value(std::move(n.message)));
            out.emplace_back(std::move(o));
        }
        return tobrel::json::Value(std::move(out));
    });
    commands.bind("get_board", [](const Context&, std::string board_id) -> Result<storage::OpenedBoard> {
        return guarded("get_board", [&]() -> Result<storage::OpenedBoard> {
            auto area = storage::resolve_data_area();
            if (!area)
                return tobrel::fail(area.error());
            return storage::get_board(*area, board_id);
        });
    });
    commands.bind("save_board", [](const Context&, model::BoardData board_data) -> Result<bool> {
        return guarded("save_board", [&]() -> Result<bool> {
            auto area = storage::resolve_data_area();
            if (!area)
                return tobrel::fail(area.error());
            return storage::save_board(*area, std::move(board_data));
        });
    });
    commands.bind("save_elements_patch",
                  [](const Context&, model::Board board, std::vector<model::Element> changed,
                     std::vector<std::string> removed_ids,
                     std::optional<model::ViewportState> viewport) -> Result<bool> {
                      return guarded("save_elements_patch", [&]() -> Result<bool> {
                          auto area = storage::resolve_data_area();
                          if (!area)
                              return tobrel::fail(area.error());
                          return storage::save_elements_patch(*area, std::move(board), std::move(changed),
                                                              std::move(removed_ids), viewport);
                      });
                  });
    commands.bind("create_board",
                  [](const Context&, std::string name, std::optional<bool> is_template,
                     std::optional<std::vector<model::Element>> elements) -> Result<model::Board> {
                      return guarded("create_board", [&]() -> Result<model::Board> {
                          auto area = storage::resolve_data_area();
                          if (!area)
                              return tobrel::fail(area.error());
                          return storage::create_board(*area, name, is_template,
                                                       elements ? std::move(*elements)
                                                                : std::vector<model::Element>{});
                      });
                  });
    commands.bind("delete_board", [](const Context&, std::string board_id) -> Result<void> {
        return guarded("delete_board", [&]() -> Result<void> {
            auto area = storage::resolve_data_area();
            if (!area)
                return tobrel::fail(area.error());
            return storage::delete_board(*area, board_id);
        });
    });
}
