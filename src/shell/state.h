#pragma once
// Typed managed state: one value per type, registered while the application is assembled and
// reachable from every command body through the application handle for the life of the process.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tobrel::shell {

class ManagedState {
public:
    ManagedState() = default;
    // Moved only while the application is assembled, before any thread reads it.
    ManagedState(ManagedState&& other) noexcept : values_(std::move(other.values_)) {}
    // Registers `value` as the one value of type T; false (and nothing changes) when one exists.
    template <class T> bool manage(T value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value))).second;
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

} // namespace tobrel::shell
