#pragma once
// The table shared by the runtime's per-owner handle tables: handles by key under one lock, and
// taking handles out so that their release runs outside that lock.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_runtime/release_signal.hpp"

namespace local_runtime {

// Handles by `Key`, each shared by the table and whoever took or copied it out. `Handle` has a
// string `owner` field. Internally locked; no operation calls out while holding the lock except
// the predicates given to take_if and snapshot, which must not use the table again.
template <typename Handle, typename Key = std::string>
class OwnedTable {
public:
  using Select = std::function<bool(const Handle&)>;

  // Registers `handle` under `key`, replacing any handle already there.
  void insert(Key key, std::shared_ptr<Handle> handle) {
    std::lock_guard lock(mu_);
    table_[std::move(key)] = std::move(handle);
  }

  // Number of registered handles.
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mu_);
    return table_.size();
  }

  // Takes every handle for which `select` is true out of the table, in key order, and gives them.
  [[nodiscard]] std::vector<std::shared_ptr<Handle>> take_if(const Select& select) {
    std::vector<std::shared_ptr<Handle>> taken;
    std::lock_guard lock(mu_);
    for (auto it = table_.begin(); it != table_.end();) {
      if (select(*it->second)) {
        taken.push_back(std::move(it->second));
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

  // Takes every handle whose owner is selected by `owner` and `binding` (owner_selected) out of
  // the table, in key order, and gives them.
  [[nodiscard]] std::vector<std::shared_ptr<Handle>> take_owned(std::string_view owner,
                                                                bool binding) {
    return take_if(
        [&](const Handle& handle) { return owner_selected(handle.owner, owner, binding); });
  }

  // Copies of every handle for which `select` is true, in key order; the table keeps them.
  [[nodiscard]] std::vector<std::shared_ptr<Handle>> snapshot(const Select& select) const {
    std::vector<std::shared_ptr<Handle>> out;
    std::lock_guard lock(mu_);
    for (const auto& [_, handle] : table_) {
      if (select(*handle)) {
        out.push_back(handle);
      }
    }
    return out;
  }

  // Removes the handle under `key`, if any.
  void erase(const Key& key) {
    std::lock_guard lock(mu_);
    table_.erase(key);
  }

private:
  mutable std::mutex mu_;  // guards table_
  std::map<Key, std::shared_ptr<Handle>> table_;
};

// Appends one release failure text to `joined`, separated from earlier ones by "; ".
inline void append_failure(std::string& joined, std::string_view text) {
  joined += joined.empty() ? "" : "; ";
  joined += text;
}

}  // namespace local_runtime
