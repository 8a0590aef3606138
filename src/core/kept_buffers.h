#pragma once
// Large buffers kept after use for the next one of about their size. Fresh memory costs a page
// fault at the first touch of every 4 KiB, and on a virtual machine such a fault costs more than
// the work that fills the page: a 2.4 MB board file read into fresh memory took 600 faults and
// 20-90 ms of processor time, into memory already in use 0.5 ms. Freed memory does not come back
// warm by itself: a buffer this large is its own mapping, unmapped when freed, and the command
// threads each allocate from their own arena.
//
// A store keeps a few emptied buffers between MIN_BYTES and MAX_BYTES; when full, the oldest
// goes. What it holds is memory the process keeps resident while nothing uses it.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tobrel {

template <typename Buffer> class KeptBuffers {
public:
    static constexpr std::size_t MIN_BYTES = std::size_t(1) << 20;
    static constexpr std::size_t MAX_BYTES = std::size_t(64) << 20;

    explicit KeptBuffers(std::size_t slots) : slots_(slots) {}

    // An empty kept buffer with room for `n` items, and not more than four times that (a large
    // buffer is not pinned under a small use); none when no kept one fits.
    std::optional<Buffer> take(std::size_t n) {
        std::lock_guard lock(m_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity() >= n && it->capacity() / 4 <= n) {
                Buffer b = std::move(*it);
                kept_.erase(it);
                return b;
            }
        }
        return std::nullopt;
    }

    // Keeps `b`, emptied, when its room is within the store's range. Its items are destroyed on
    // the caller's thread before the store is locked, and a buffer it pushes out after.
    void give(Buffer&& b) {
        const std::size_t bytes = b.capacity() * sizeof(typename Buffer::value_type);
        if (bytes < MIN_BYTES || bytes > MAX_BYTES || slots_ == 0)
            return;
        b.clear();
        std::optional<Buffer> out;
        {
            std::lock_guard lock(m_);
            if (kept_.size() == slots_) {
                out = std::move(kept_.front());
                kept_.pop_front();
            }
            kept_.push_back(std::move(b));
        }
    }

    std::size_t size() const {
        std::lock_guard lock(m_);
        return kept_.size();
    }

private:
    mutable std::mutex m_;
    std::deque<Buffer> kept_;
    std::size_t slots_;
};

// File texts and the replies written into them: a board's text is read into one, becomes the
// reply of get_board and comes back here once the page has it.
KeptBuffers<std::string>& kept_texts();

} // namespace tobrel
