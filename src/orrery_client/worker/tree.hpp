#pragma once
// An observer of the process tree rooted at an agent process: which processes (by id and start
// time, so a reused id is told apart) the agent and its descendants were when last observed.

#include <cstdint>
#include <mutex>
#include <vector>

namespace orrery_client::worker::tree {

// One observed process.
struct Instance {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;  // start time in clock ticks after boot
  friend bool operator==(const Instance&, const Instance&) = default;
};

// Not thread-safe; shared through a locked slot.
class ProcessTree {
public:
  explicit ProcessTree(std::uint32_t root) : root_(root) {}

  // One snapshot of the root and its descendants from /proc (the instances seen so far are
  // kept). Blocks briefly on /proc.
  void observe();
  // Every instance observed so far, in the order first seen.
  [[nodiscard]] const std::vector<Instance>& instances() const { return instances_; }
  [[nodiscard]] std::uint32_t root() const { return root_; }

private:
  std::uint32_t root_;
  std::vector<Instance> instances_;
};

}  // namespace orrery_client::worker::tree
