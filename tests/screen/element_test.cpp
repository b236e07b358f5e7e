// The element and screen records hold the app's objects weakly where they
// must not keep them alive, and hold each other without cycles.
#include "screen/element.h"

#include <gtest/gtest.h>

#include "sim/runtime.h"
#include "sim/ui/toolkit.h"

namespace {

QBObj view() { return sim::ui::createView("UIView", sim::Rect{}); }

TEST(Records, WeakFieldsDoNotKeepObjectsAlive) {
  auto e = std::make_shared<QBElement>();
  // Apart from what the element itself holds, these locals are the only owners, so resetting one
  // shows whether the element keeps that object alive.
  QBObj v = view(), ax = view(), window = view(), action = view();
  QBWeakObj watchAx = ax, watchAction = action;
  e->setView(v);
  e->setAx(ax);
  e->setOverlay(window);
  e->setCustom(action);
  EXPECT_EQ(e->view(), v);
  v.reset();
  window.reset();
  EXPECT_FALSE(e->view()) << "a view that went away reads as none";
  EXPECT_FALSE(e->overlay());
  ax.reset();
  action.reset();
  EXPECT_FALSE(watchAx.expired()) << "the accessibility object is held";
  EXPECT_FALSE(watchAction.expired()) << "the custom action is held";

  auto parent = std::make_shared<QBElement>();
  // The link to the parent is weak: a child does not keep its parent alive, and reads none once
  // the parent is gone.
  e->setParent(parent);
  EXPECT_EQ(e->parent(), parent);
  parent.reset();
  EXPECT_FALSE(e->parent());

  // Overlay descriptions are told apart by identity.
  QBShared a = std::make_shared<QBJson>(QBJson{{"kind", "overlay"}});
  // Same content as a but a separate object, so only a comparison of pointers can tell them apart.
  QBShared b = std::make_shared<QBJson>(QBJson{{"kind", "overlay"}});
  e->setWindow(a);
  EXPECT_EQ(e->window(), a);
  EXPECT_NE(e->window(), b);
  EXPECT_FALSE(e->value()) << "no value until one is read";
}

TEST(Records, AScreenIsItsOwnPartWithoutACycle) {
  auto single = std::make_shared<QBScreen>();
  // A screen that held itself strongly would never be freed, yet parts() must still list it.
  single->setParts({single});
  ASSERT_EQ(single->parts().size(), 1u);
  EXPECT_EQ(single->parts()[0], single);
  std::weak_ptr<QBScreen> watch = single;
  // This drops the last outside owner, so the screen must go now.
  single.reset();
  EXPECT_TRUE(watch.expired()) << "the screen did not keep itself alive";

  auto root = std::make_shared<QBScreen>(), overlay = std::make_shared<QBScreen>();
  auto merged = std::make_shared<QBScreen>();
  merged->setParts({root, overlay});
  EXPECT_EQ(merged->parts(), (std::vector<QBScreenRef>{root, overlay}));
  // No shared_ptr owns this screen, so setting and reading its parts must work without one.
  QBScreen onStack;
  onStack.setParts({});
  EXPECT_TRUE(onStack.parts().empty());

  QBObj v = view();
  merged->setRoot(v);
  auto structured = std::make_shared<QBWeakViewSet>();
  structured->insert(v);
  merged->setStructured(structured);
  EXPECT_EQ(merged->structured()->count(v), 1u);
  v.reset();
  EXPECT_FALSE(merged->root());
  // The entry stays in the set after its view is gone, so readers must expect expired members.
  EXPECT_TRUE(merged->structured()->begin()->expired()) << "members are held weakly";
  EXPECT_FALSE(merged->exported()) << "absent until first needed";
}

}  // namespace
