#pragma once
// Typed managed state: one value per type, registered while the application is assembled and
// reachable from every command body for the life of the process.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace tobrel {

class ManagedState {
public:
    ManagedState() = default;
    // Moved only while the application is assembled, before any thread reads it.
    ManagedState(ManagedState&& other) noexcept : values_(std::move(other.values_)) {}
    // Registers `value` as the one value of type T; false (and nothing changes) when one exists.
    template <class T> bool manage(T value) { return emplace<T>(std::move(value)); }
    // The same for a value built in place (a type that holds its own lock cannot be moved).
    template <class T, class... Args> bool emplace(Args&&... args) {
        std::lock_guard lock(mutex_);
        const std::type_index key(typeid(T));
        if (values_.contains(key))
            return false;
        values_.emplace(key, std::make_shared<T>(std::forward<Args>(args)...));
        return true;
    }
    // The value of type T, or nullptr when none was registered. The value lives until exit.
    template <class T> T* get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace tobrel
