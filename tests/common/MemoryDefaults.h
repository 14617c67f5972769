// A defaults store that lives in memory only, for tests that need a store of their own.
//
//   auto store = std::make_shared<test::MemoryDefaults>();
//   environment.defaults = store;
//
// Thread-safe, like every store.
#pragma once

#include "support/Defaults.h"

#include <mutex>

namespace telvane::test {

class MemoryDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> objectForKey(std::string_view key) const override
    {
        std::lock_guard guard(lock_);
        auto found = values_.find(key);
        if (found == values_.end())
            return std::nullopt;
        return found->second;
    }
    void setObject(DefaultsValue value, std::string_view key) override
    {
        std::lock_guard guard(lock_);
        values_.insert_or_assign(std::string(key), std::move(value));
    }
    void removeObject(std::string_view key) override
    {
        std::lock_guard guard(lock_);
        if (auto found = values_.find(key); found != values_.end())
            values_.erase(found);
    }
    bool synchronize() override { return true; }
    DefaultsDictionary dictionaryRepresentation() const override
    {
        std::lock_guard guard(lock_);
        return values_;
    }

private:
    mutable std::mutex lock_;
    DefaultsDictionary values_;
};

}  // namespace telvane::test
