#pragma once
// A concurrent map from board id to a value: a power-of-two number of shards, each an ordinary
// hash map under its own reader-writer lock, chosen by a hash seeded randomly per process. Locks
// are held only for the map operation passed in, never across file work.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tobrel::storage {

namespace detail {
inline std::uint64_t shard_seed() {
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}
} // namespace detail

template <typename V, std::size_t Shards = 32> class ShardedMap {
    static_assert((Shards & (Shards - 1)) == 0, "shard count must be a power of two");

public:
    // Runs fn(const V*) under the shard's shared lock; the pointer is null when absent.
    template <typename F> auto read(std::string_view key, F&& fn) const {
        const Shard& s = shard(key);
        std::shared_lock lock(s.mutex);
        auto it = s.map.find(std::string(key));
        return fn(it == s.map.end() ? static_cast<const V*>(nullptr) : &it->second);
    }

    // Runs fn(std::unordered_map<std::string, V>&, const std::string& key) under the exclusive lock.
    template <typename F> auto write(std::string_view key, F&& fn) {
        Shard& s = shard(key);
        std::unique_lock lock(s.mutex);
        const std::string k(key);
        return fn(s.map, k);
    }

    void erase(std::string_view key) {
        write(key, [](auto& map, const std::string& k) { map.erase(k); });
    }

    void put(std::string_view key, V value) {
        write(key, [&](auto& map, const std::string& k) { map.insert_or_assign(k, std::move(value)); });
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, V> map;
    };

    std::size_t index(std::string_view key) const {
        const std::uint64_t h = std::hash<std::string_view>{}(key) ^ detail::shard_seed();
        // Mix so the shard choice uses all bits of the hash.
        const std::uint64_t mixed = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
        return static_cast<std::size_t>(mixed >> 40) & (Shards - 1);
    }
    Shard& shard(std::string_view key) { return shards_[index(key)]; }
    const Shard& shard(std::string_view key) const { return shards_[index(key)]; }

    std::array<Shard, Shards> shards_;
};

} // namespace tobrel::storage
