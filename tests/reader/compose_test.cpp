/*
 * Checks how the screen reader treats accessibility elements of an app built with Compose. An
 * environment registers an imitation of the Compose class before the first test, because the
 * reader looks it up only once. ComposeScreen then builds one host view whose scroll containers
 * and text field are accessibility elements, not views, and the test reads that screen twice.
 */
#include <gtest/gtest.h>

#include "screen/reader.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::Id;
using sim::send;
using sim::Value;

// Only the addresses are used, as two distinct keys for values attached to an element.
const char kContent = 0, kVisible = 0;

// The Compose accessibility class, as an app built with Compose has it. The
// reader looks it up once, so it is registered before any test reads.
class ComposeClasses : public ::testing::Environment {
 public:
  void SetUp() override {
    sim::Class* c = sim::registerClass("CMPAccessibilityElement", "UIAccessibilityElement", "ComposeTests");
    c->addProtocol("UIFocusItemScrollableContainer");
    auto size = [](const void* key) {
      // Returns a getter bound to one key, so both size methods share this code and each element
      // answers with its own sizes.
      return [key](const Id& self, sim::Sel, const sim::Args&) -> Value { return self->associated(key).asSize(); };
    };
    c->addMethod("contentSize", "{CGSize=dd}@:", size(&kContent));
    c->addMethod("visibleSize", "{CGSize=dd}@:", size(&kVisible));
    c->addMethod("contentOffset", "{CGPoint=dd}@:",
                 [](const Id&, sim::Sel, const sim::Args&) -> Value { return sim::Point{}; });
    // The setter discards its argument, so the offset stays at zero.
    c->addMethod("setContentOffset:", "v@:{CGPoint=dd}", [](const Id&, sim::Sel, const sim::Args&) -> Value { return {}; });
  }
};
// GoogleTest takes ownership of the environment and deletes it, so the pointer must not be freed
// here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ComposeClasses);

Id composeNode(const Id& container, const sim::Rect& frame, sim::Size content, sim::Size visible) {
  Id n = send(sim::makeObject("CMPAccessibilityElement"), "initWithAccessibilityContainer:", {container}).asObject();
  // Containers are not elements to be read themselves; only the field below is.
  send(n, "setIsAccessibilityElement:", {false});
  send(n, "setAccessibilityFrame:", {frame});
  n->setAssociated(&kContent, content);
  n->setAssociated(&kVisible, visible);
  return n;
}

struct ComposeScreen {
  std::unique_ptr<qbtest::Scene> scene = qbtest::buildScene("hidden");
  Id host, list, field;
  ComposeScreen() {
    Id vc = sim::ui::create("UIViewController");
    send(scene->windows[0], "setRootViewController:", {vc});
    host = sim::ui::createView("UIView", sim::rectMake(0, 0, 390, 844));
    sim::ui::add(send(vc, "view").asObject(), host);
    list = composeNode(host, sim::rectMake(0, 100, 390, 400), {390, 1000}, {390, 400});
    // Its content exceeds the visible height by exactly 1 point, 101 against 100, which is too
    // little to count as scrollable. The list, with 1000 against 400, is the only container
    // expected.
    Id exact = composeNode(host, sim::rectMake(0, 520, 390, 100), {390, 101}, {390, 100});
    field = send(sim::makeObject("CMPAccessibilityElement"), "initWithAccessibilityContainer:", {list}).asObject();
    send(field, "setIsAccessibilityElement:", {true});
    send(field, "setAccessibilityTraits:", {sim::kTraitTextEntry});
    send(field, "setAccessibilityFrame:", {sim::rectMake(10, 120, 300, 40)});
    send(list, "setAccessibilityElements:", {Value(sim::List{field})});
    send(host, "setAccessibilityElements:", {Value(sim::List{list, exact})});
  }
};

TEST(ComposeReading, ScrollContainersAndFieldLabels) {
  ComposeScreen c;
  send(c.field, "setAccessibilityLabel:", {"Email"});
  QBScreenRef first = QBRead();
  ASSERT_EQ(first->scrolls().size(), 1u);
  const QBElementRef& scroll = first->scrolls()[0];
  EXPECT_EQ(scroll->ax(), QBObj(c.list));
  EXPECT_EQ(scroll->eid(), "scroll");
  EXPECT_EQ(scroll->kind(), "uikit");
  EXPECT_EQ(scroll->view(), QBObj(c.host));
  // Scroll containers are not among the read elements, so they have no index there.
  EXPECT_EQ(scroll->index(), -1);

  // A Compose text field that lost its label while being edited keeps the
  // one it was last read with.
  send(c.field, "setAccessibilityLabel:", {""});
  QBScreenRef second = QBRead();
  ASSERT_EQ(second->all().size(), 1u);
  EXPECT_EQ(second->all()[0]->label(), "Email");
  EXPECT_TRUE(second->all()[0]->textEntry());
}

}  // namespace
