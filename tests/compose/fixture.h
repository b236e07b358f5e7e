// A Compose screen of the stand-in in a key window, for the Compose tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/compose.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"

namespace qbcompose {

// The reader looks the Compose classes up once per process: they are loaded before any test, once for
// the whole binary.
class ComposeClasses : public ::testing::Environment {
 public:
  void SetUp() override { sim::compose::load(); }
};
inline const auto* const kComposeClasses = ::testing::AddGlobalTestEnvironment(new ComposeClasses);

using sim::compose::NodeRef;
using sim::compose::Role;

inline NodeRef node(Role role, const std::string& id, const sim::Rect& frame, const std::string& label = "") {
  auto n = std::make_shared<sim::compose::Node>();
  n->role = role;
  n->id = id;
  n->frame = frame;
  n->label = label;
  return n;
}

// A lazy list of count cards of extent points under a sticky header.
inline NodeRef lazyList(const std::string& id, const sim::Rect& frame, int64_t count, double extent) {
  NodeRef list = node(Role::lazy, id, frame);
  NodeRef header = node(Role::text, id + ".header", sim::rectMake(0, 0, frame.size.width, 40), "Header");
  header->sticky = true;
  list->children.push_back(header);
  list->count = count;
  list->extent = extent;
  list->item = [id, w = frame.size.width, extent](int64_t i) {
    return node(Role::button, id + ".card." + std::to_string(i), sim::rectMake(0, 0, w, extent),
                "Card " + std::to_string(i));
  };
  return list;
}

// A pager of count pages, each with one text.
inline NodeRef pager(const std::string& id, const sim::Rect& frame, int count) {
  NodeRef p = node(Role::pager, id, frame);
  for (int i = 0; i < count; i++) {
    NodeRef page = node(Role::group, "", sim::rectMake(frame.size.width * i, 0, frame.size.width, frame.size.height));
    page->children.push_back(node(Role::text, id + ".page." + std::to_string(i),
                                  sim::rectMake(20, 20, frame.size.width - 40, 40), "Page " + std::to_string(i)));
    p->children.push_back(page);
  }
  return p;
}

// Runs the main loop until the condition holds, at most seconds.
inline bool until(const std::function<bool()>& done, double seconds = 2) { return sim::runLoopUntil(done, seconds); }

struct ComposeStage {
  sim::Id scene, window, controller, canvas;
  NodeRef root = node(Role::group, "", sim::Rect{});

  ComposeStage() {
    sim::ui::resetForTesting();
    scene = sim::ui::connectWindowScene();
    window = sim::send(sim::makeObject("UIWindow"), "initWithWindowScene:", {scene}).asObject();
  }
  // Shows the tree built under root so far.
  void show(const std::string& route = "discover") {
    controller = sim::compose::hostingController(root, route, "DiscoverScreen");
    sim::send(window, "setRootViewController:", {controller});
    sim::send(window, "makeKeyAndVisible");
    sim::ui::layoutNow();
    canvas = sim::compose::canvasOf(controller);
  }
  ~ComposeStage() { sim::ui::resetForTesting(); }
  ComposeStage(const ComposeStage&) = delete;
  ComposeStage& operator=(const ComposeStage&) = delete;
};

}  // namespace qbcompose

#include <atomic>
#include <optional>
#include <thread>

#include "core/json.h"

namespace qbcompose {

// Runs the action on a worker thread while this (main) thread turns the loop.
inline QBJson offMain(const std::function<QBJson()>& action) {
  std::optional<QBJson> reply;
  std::atomic<bool> done{false};
  std::thread t([&] {
    reply = action();
    done = true;
  });
  sim::runLoopUntil([&] { return done.load(); }, 60);
  t.join();
  return reply.value_or(QBJson());
}

}  // namespace qbcompose
