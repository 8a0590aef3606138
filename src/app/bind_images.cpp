// Bodies of the image store's commands.
#include "app/binding.h"
#include "core/runtime.h"
#include "images/codec.h"
#include "images/store.h"

#include <future>

namespace {

using tobrel::Result;
using tobrel::app::Context;
namespace images = tobrel::images;

// Builds a new store for each command from the context and the shared conversion queue. It is
// cheap to pass by value, since the two fields set here are pointers to objects that live
// elsewhere.
images::ImageStore store_for(const Context& ctx) {
    images::ImageStore store;
    // Conversions emit after the command has answered; the dispatcher's sink lives as long as the
    // dispatcher, that is until the application exits.
    store.events = &ctx.events();
    // The queue is given spawn_blocking as its way to start work, so conversions run on the
    // blocking pool as saves do.
    store.queue = &images::conversion_queue(tobrel::runtime::spawn_blocking);
    return store;
}

// The decoding, resizing, encoding and writing run on the blocking pool; the command task only
// reads the request, waits and replies.
Result<images::ProcessResult> save_on_blocking_pool(const images::SaveImageRequest& request,
                                                    const images::ImageStore& store) {
    // The promise is shared between this function and the task. The waiter can wake and return
    // while the task is still inside set_value, and the task's own share keeps the promise alive
    // until then.
    auto done = std::make_shared<std::promise<Result<images::ProcessResult>>>();
    auto answer = done->get_future();
    try {
        // request and store are captured by reference, which holds only because this function
        // waits for the answer before it returns. Without that wait the task would read dead
        // objects.
        tobrel::runtime::spawn_blocking([done, &request, &store] {
            try {
                done->set_value(images::save_image(request, store));
            } catch (const std::exception& e) {
                // An exception is turned into an ordinary failure, so the waiter still gets an
                // answer; otherwise get() below would have nothing to wake it.
                done->set_value(
                    tobrel::fail(std::string("Image processing task failed to join: ") + e.what()));
            }
        });
    } catch (const std::exception& e) {
        // Reached when starting the task throws. No task will then fill the promise, so waiting
        // for it would not end.
        return tobrel::fail(std::string("Image processing task failed to join: ") + e.what());
    }
    // Blocks the command's thread until the task has set a result.
    return answer.get();
}

} // namespace

// The reply format lives with the image store; this only connects it to the binding layer.
template <> struct tobrel::app::ReplyWriter<images::ProcessResult> {
    static void write(tobrel::json::Writer& w, const images::ProcessResult& r) {
        images::write_save_image_reply(w, r);
    }
};

TOBREL_BIND_COMMANDS(images) {
    using tobrel::app::Bytes;
    using tobrel::app::WholeRequest;
    commands.bind("save_image", [](const Context& ctx, WholeRequest req) -> Result<images::ProcessResult> {
        // A JSON body carries everything in itself, while a raw body is the image and takes its
        // details from the headers. The raw body is moved to avoid copying it, so req.body must
        // not be read afterwards.
        auto parsed = req.body_is_json ? images::read_save_image_json(req.body)
                                       : images::read_save_image_raw(std::move(req.body), req.headers);
        if (!parsed)
            return tobrel::fail(parsed.error());
        // The temporary store lives until this full expression ends, which is after the task has
        // finished with it.
        return save_on_blocking_pool(*parsed, store_for(ctx));
    });
    commands.bind("load_image", [](const Context& ctx, const std::string& image_path) -> Result<Bytes> {
        auto bytes = images::load_image(image_path, store_for(ctx));
        if (!bytes)
            return tobrel::fail(bytes.error());
        return Bytes{std::move(bytes).value()};
    });
    commands.bind(
        "load_image_pixels",
        [](const Context& ctx, const std::string& image_path, std::uint64_t width) -> Result<Bytes> {
            auto bytes = images::load_image(image_path, store_for(ctx));
            if (!bytes)
                return tobrel::fail(bytes.error());
            // The stored file is loaded whole first and then reduced to RGBA pixels. width is
            // passed on unchecked, so small_rgba must handle zero and very large values.
            auto pixels = images::small_rgba(*bytes, width);
            if (!pixels)
                return tobrel::fail(pixels.error());
            return Bytes{std::move(pixels).value()};
        });
    commands.bind("list_images", [](const Context& ctx) -> Result<std::vector<std::string>> {
        return images::list_images(store_for(ctx));
    });
    commands.bind("delete_image", [](const Context& ctx, const std::string& image_path) -> Result<void> {
        return images::delete_image(image_path, store_for(ctx));
    });
}
