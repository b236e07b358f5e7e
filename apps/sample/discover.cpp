// The Discover tab, drawn by Compose into one canvas: a search field, a
// pager of five featured pages and a lazy list of 500 cards under a sticky
// header. SAMPLE_OPEN=discover opens it at launch.
#include <memory>
#include <string>

#include "sample.h"
#include "sim/compose.h"
#include "sim/loop.h"
#include "sim/process.h"

namespace sample {

namespace {

namespace cmp = sim::compose;
using cmp::NodeRef;
using cmp::Role;
using sim::rectMake;

NodeRef node(Role role, std::string id, const sim::Rect& frame, std::string label) {
  auto n = std::make_shared<cmp::Node>();
  n->role = role;
  n->id = std::move(id);
  n->frame = frame;
  n->label = std::move(label);
  return n;
}

// Builds the whole tree in fixed coordinates for a width of 390. The pages, their text and the
// header are placed relative to their parent: the header is at y 0 inside a list that starts at
// 288.
NodeRef discoverScreen() {
  NodeRef root = node(Role::group, "", sim::Rect{}, "");
  NodeRef search = node(Role::field, "discover.search", rectMake(16, 60, 358, 44), "Search");
  NodeRef featured = node(Role::pager, "discover.featured", rectMake(0, 116, 390, 160), "");
  for (int i = 0; i < 5; i++) {
    // Pages lie side by side at the pager's width, so the third one starts at x 780.
    NodeRef page = node(Role::group, "", rectMake(390.0 * i, 0, 390, 160), "");
    page->children.push_back(node(Role::text, "discover.featured." + std::to_string(i + 1),
                                  rectMake(24, 56, 342, 48), "Featured " + std::to_string(i + 1)));
    featured->children.push_back(page);
  }
  NodeRef cards = node(Role::lazy, "discover.cards", rectMake(0, 288, 390, 473), "");
  NodeRef header = node(Role::text, "discover.trending", rectMake(0, 0, 390, 36), "Trending now");
  header->sticky = true;
  cards->children.push_back(header);
  cards->count = 500;
  // The height of one card, which has to match the 88 in the frame the builder below gives it. 500
  // cards make 44,000 points of list.
  cards->extent = 88;
  // The builder and the click handlers refer to the header weakly, so they don't keep it alive. A
  // click after the screen is gone changes nothing.
  std::weak_ptr<cmp::Node> heading = header;
  // Makes a card from its zero-based index when asked, instead of holding 500 nodes in the tree.
  // Index 41 gives "discover.card.42", labelled "Card 42".
  cards->item = [heading](int64_t i) {
    std::string n = std::to_string(i + 1);
    NodeRef card = node(Role::button, "discover.card." + n, rectMake(0, 0, 390, 88), "Card " + n);
    card->onClick = [heading, n] {
      // The sticky header doubles as the place where a click shows its result, replacing "Trending
      // now".
      if (NodeRef h = heading.lock()) h->label = "Opened card " + n;
    };
    return card;
  };
  root->children = {search, featured, cards};
  return root;
}

}  // namespace

Id discoverTab() {
  Id controller = cmp::hostingController(discoverScreen(), "discover", "DiscoverScreen");
  Id item = obj(sim::makeObject("UITabBarItem"), "initWithTitle:image:tag:", {"Discover", Value(), int64_t(4)});
  call(item, "setAccessibilityIdentifier:", {"tab.discover"});
  call(controller, "setTabBarItem:", {item});
  // The controller has no tab bar controller until the caller has put it in one, so selecting the
  // tab waits for a later turn of the loop.
  if (sim::environment("SAMPLE_OPEN").value_or("") == "discover") {
    sim::WeakId weak = controller;
    sim::postAfter(0, [weak] {
      Id c = weak.lock();
      if (Id tabs = c ? obj(c, "tabBarController") : nullptr) call(tabs, "setSelectedViewController:", {c});
    });
  }
  return controller;
}

}  // namespace sample
