// The stand-in Swift runtime's value nodes and registries. Private to the
// stand-in.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/swift.h"

namespace sim::swift {

struct Node {
  Type type = nullptr;
  Style style = Style::none;
  std::vector<Child> children;  // value types; instances keep theirs
  std::string text;             // the description of leaves and enum cases
  std::optional<std::string> str, link;
  std::optional<int64_t> integer;
  Type meta = nullptr;
  Any base;  // AnyHashable
  std::shared_ptr<Instance> inst;
  Id obj;
};

// Heap blocks the allocator reports as live, by start address.
void noteBlock(const void* address, size_t bytes);
void forgetBlock(const void* address);

// The CF class object whose instances (subgraphs) start with it.
const void* cfTypeClass();

}  // namespace sim::swift
