#pragma once
// A store of shared values keyed by their type: one value per type.

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace tessaly::shell {

class ManagedState {
  public:
    // A second value of one type is a fatal error.
    template <typename T>
    void manage(std::shared_ptr<T> value, const char* type_name) {
        std::lock_guard lock(mutex_);
        if (!values_.emplace(std::type_index(typeid(T)), std::move(value)).second) {
            duplicate(type_name);
        }
    }

    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

  private:
    [[noreturn]] static void duplicate(const char* type_name);
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace tessaly::shell
