// The accessibility informal protocol of the stand-in toolkit: per-class
// defaults, explicit values, elements and containers that answer count,
// index and elements independently.
#include <gtest/gtest.h>

#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::Id;
using sim::send;
using sim::Value;

// Gives the class itself as an object, so that class messages can be sent to it.
Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }

// Brings plain strings, styled text and absent answers to one comparable form. The marker for no
// answer keeps it apart from an empty string.
std::string text(const Value& v) {
  if (v.isString()) return v.asString();
  if (Id o = v.asObject()) return send(o, "string").asString();
  return "<none>";
}

struct Defaults {
  const char* what;
  std::function<Id()> make;
  bool element;
  const char* label;
  const char* value;
  uint64_t traits;
};

TEST(Accessibility, DefaultsPerClass) {
  qbtest::Scene s;
  // Returns a function that creates the view later, inside the loop. The inner lambda copies only
  // the pointer, which is sound because the names passed in are string literals.
  auto view = [](const char* c) { return [c] { return sim::ui::createView(c, sim::rectMake(0, 0, 100, 40)); }; };
  // Traits are a bit mask and are compared as a whole: a disabled, selected button keeps its
  // button bit and gains one bit for each state, and a stray extra bit fails the row.
  const Defaults cases[] = {
      {"plain view", view("UIView"), false, "<none>", "<none>", 0},
      {"label", [] { return sim::ui::label("Hello", sim::Rect{}); }, true, "Hello", "<none>", sim::kTraitStaticText},
      {"disabled label",
       [] {
         Id l = sim::ui::label("Off", sim::Rect{});
         send(l, "setEnabled:", {false});
         return l;
       },
       true, "Off", "<none>", sim::kTraitStaticText | sim::kTraitNotEnabled},
      {"button", [] { return sim::ui::button("Save", sim::Rect{}); }, true, "Save", "<none>", sim::kTraitButton},
      {"disabled selected button",
       [] {
         Id b = sim::ui::button("Save", sim::Rect{});
         send(b, "setEnabled:", {false});
         send(b, "setSelected:", {true});
         return b;
       },
       true, "Save", "<none>", sim::kTraitButton | sim::kTraitNotEnabled | sim::kTraitSelected},
      {"image button",
       [] {
         Id b = sim::ui::button("", sim::Rect{});
         // The title is empty, so the label has to come from the symbol: plus is read as Add.
         // State 0 is the normal state.
         send(b, "setImage:forState:", {send(cls("UIImage"), "systemImageNamed:", {"plus"}), int64_t(0)});
         return b;
       },
       true, "Add", "<none>", sim::kTraitButton},
      {"switch off", view("UISwitch"), true, "<none>", "0", sim::kTraitButton | sim::kTraitToggle},
      {"switch on",
       [] {
         Id sw = sim::ui::createView("UISwitch", sim::Rect{});
         // The value is the state as text, "1" for on and "0" for off; the label stays absent
         // since a switch has no caption of its own.
         send(sw, "setOn:animated:", {true, false});
         return sw;
       },
       true, "<none>", "1", sim::kTraitButton | sim::kTraitToggle},
      {"text field",
       [] {
         Id f = sim::ui::createView("UITextField", sim::Rect{});
         // The placeholder must appear neither as the label nor, once there is text, as the value.
         send(f, "setPlaceholder:", {"Email"});
         send(f, "setText:", {"a@b.c"});
         return f;
       },
       true, "<none>", "a@b.c", sim::kTraitTextEntry},
      {"secure field",
       [] {
         Id f = sim::ui::createView("UITextField", sim::Rect{});
         send(f, "setSecureTextEntry:", {true});
         // The value shows one bullet per character, so the three characters of pw1 give three
         // bullets and the text itself stays hidden.
         send(f, "setText:", {"pw1"});
         return f;
       },
       true, "<none>", "\u2022\u2022\u2022", sim::kTraitTextEntry},
      {"editable text view", view("UITextView"), true, "<none>", "<none>", sim::kTraitTextEntry},
      {"read-only text view",
       [] {
         Id t = sim::ui::createView("UITextView", sim::Rect{});
         // Without editing the view counts as static text and loses the text entry trait; its text
         // is still the value, not the label.
         send(t, "setEditable:", {false});
         send(t, "setText:", {"Terms"});
         return t;
       },
       true, "<none>", "Terms", sim::kTraitStaticText},
      {"image view", view("UIImageView"), false, "<none>", "<none>", sim::kTraitImage},
      {"slider", view("UISlider"), true, "<none>", "0%", sim::kTraitAdjustable},
      {"scroll view", view("UIScrollView"), false, "<none>", "<none>", 0},
      {"cell",
       [] {
         // Style 1 is one that has a detail label, which the default style 0 lacks. The two texts
         // are joined with a comma in the expected label.
         Id c = send(sim::makeObject("UITableViewCell"), "initWithStyle:reuseIdentifier:", {int64_t(1), "c"}).asObject();
         send(send(c, "textLabel").asObject(), "setText:", {"Anna"});
         send(send(c, "detailTextLabel").asObject(), "setText:", {"Berlin"});
         return c;
       },
       true, "Anna, Berlin", "<none>", 0},
      {"spinner",
       [] {
         Id a = send(sim::makeObject("UIActivityIndicatorView"), "initWithActivityIndicatorStyle:", {int64_t(100)}).asObject();
         send(a, "startAnimating");
         return a;
       },
       true, "In progress", "<none>", sim::kTraitUpdatesFrequently},
      {"explicit values win",
       [] {
         Id b = sim::ui::button("Save", sim::Rect{});
         send(b, "setAccessibilityLabel:", {send(sim::makeObject("NSAttributedString"), "initWithString:", {"Store"})});
         // Explicit traits replace the default ones and are not added to them, so the button bit
         // is gone from the expected value.
         send(b, "setAccessibilityTraits:", {sim::kTraitLink});
         // An explicit no also wins over the button's default of being an element.
         send(b, "setIsAccessibilityElement:", {false});
         return b;
       },
       false, "Store", "<none>", sim::kTraitLink},
  };
  for (const Defaults& c : cases) {
    SCOPED_TRACE(c.what);
    Id o = c.make();
    EXPECT_EQ(send(o, "isAccessibilityElement").asBool(), c.element);
    EXPECT_EQ(text(send(o, "accessibilityLabel")), c.label);
    EXPECT_EQ(text(send(o, "accessibilityValue")), c.value);
    EXPECT_EQ(send(o, "accessibilityTraits").asUInt(), c.traits);
    EXPECT_TRUE(sim::respondsTo(o, "accessibilityIdentifier")) << "views carry an identifier";
  }
  // Objects that are not views answer the protocol, but have no identifier.
  Id plain = sim::ui::create("NSObject");
  EXPECT_FALSE(send(plain, "isAccessibilityElement").asBool());
  EXPECT_FALSE(sim::respondsTo(plain, "accessibilityIdentifier"));
  EXPECT_FALSE(sim::respondsTo(plain, "accessibilityContainer"));
  // The exception to the rule above: an accessibility element is no view, yet it has an
  // identifier.
  EXPECT_TRUE(sim::respondsTo(sim::ui::create("UIAccessibilityElement"), "accessibilityIdentifier"));
}

TEST(Accessibility, FramesAreOnTheScreenAndFollowTheirContainer) {
  auto s = qbtest::containersScene();
  Id card = (*s)["card"], phone = (*s)["phone"];
  EXPECT_EQ(send(card, "accessibilityFrame").asRect(), sim::rectMake(16, 100, 358, 120));
  EXPECT_EQ(send(phone, "accessibilityFrame").asRect(), sim::rectMake(16, 100, 358, 60));
  // By default the activation point is the middle of the frame: 16 + 358 / 2 = 195 and 100 + 60 /
  // 2 = 130.
  EXPECT_EQ(send(phone, "accessibilityActivationPoint").asPoint(), (sim::Point{195, 130}));
  // Only the card moves. The phone element's frame has to follow from y 100 to 300, so it must be
  // worked out from the container when asked and not stored in screen coordinates.
  send(card, "setFrame:", {sim::rectMake(16, 300, 358, 120)});
  EXPECT_EQ(send(phone, "accessibilityFrame").asRect(), sim::rectMake(16, 300, 358, 60)) << "in container space";
  // An explicit point replaces the computed middle and comes back unchanged.
  send(phone, "setAccessibilityActivationPoint:", {sim::Point{20, 310}});
  EXPECT_EQ(send(phone, "accessibilityActivationPoint").asPoint(), (sim::Point{20, 310}));
  EXPECT_EQ(send(phone, "accessibilityContainer").asObject(), card);
  // Containers form a chain: nested belongs to outer, which in turn belongs to box.
  EXPECT_EQ(send((*s)["nested"], "accessibilityContainer").asObject(), (*s)["outer"]);
  EXPECT_EQ(send((*s)["outer"], "accessibilityContainer").asObject(), (*s)["box"]);
}

// The expected answers are listed separately because they may contradict each other, and code that
// reads a container cannot derive one from another.
struct ContainerCase {
  const char* container;
  int64_t count;
  std::vector<const char*> atIndex;   // accessibilityElementAtIndex: 0, 1, ... (then none)
  std::vector<const char*> elements;  // accessibilityElements
  const char* probe;                  // indexOfAccessibilityElement: of this element
  int64_t index;
};

TEST(Accessibility, ContainersAnswerCountIndexAndElementsIndependently) {
  auto s = qbtest::containersScene();
  // The container zeroCount reports 0 but still serves two elements by index. The one called
  // indexed counts and serves two but has no list, so looking up their index finds nothing. Only
  // direct elements count, so box does not find phone, which belongs to card.
  const ContainerCase cases[] = {
      {"card", 3, {"phone", "mail", "plain"}, {"phone", "mail", "plain"}, "mail", 1},
      {"zeroCount", 0, {"zeroA", "zeroB"}, {"zeroA", "zeroB"}, "zeroB", 1},
      {"indexed", 2, {"indexedA", "indexedB"}, {}, "indexedA", sim::kNotFound},
      {"box", 1, {"outer"}, {"outer"}, "phone", sim::kNotFound},
  };
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.container);
    Id box = (*s)[c.container];
    EXPECT_EQ(send(box, "accessibilityElementCount").asInt(), c.count);
    for (size_t i = 0; i < c.atIndex.size(); i++)
      EXPECT_EQ(send(box, "accessibilityElementAtIndex:", {int64_t(i)}).asObject(), (*s)[c.atIndex[i]]);
    // One past the last element must give none. For zeroCount that is index 2, whatever its count
    // says.
    EXPECT_FALSE(send(box, "accessibilityElementAtIndex:", {int64_t(c.atIndex.size())}).asObject());
    // Turns the names into objects in the listed order, since the comparison below also checks the
    // order.
    std::vector<Id> want;
    for (const char* e : c.elements) want.push_back((*s)[e]);
    EXPECT_EQ(send(box, "accessibilityElements").asObjects(), want);
    EXPECT_EQ(send(box, "indexOfAccessibilityElement:", {(*s)[c.probe]}).asInt(), c.index);
  }
  EXPECT_FALSE(send((*s)["outer"], "isAccessibilityElement").asBool());
  EXPECT_EQ(send((*s)["outer"], "accessibilityElementCount").asInt(), 1) << "an element can be a container";
}

TEST(Accessibility, CustomActionsByHandlerAndByTargetAndSelector) {
  auto s = qbtest::containersScene();
  auto actions = send((*s)["phone"], "accessibilityCustomActions").asObjects();
  // Fatal on failure, because both actions are indexed below.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(send(actions[0], "name").asString(), "Call");
  const sim::Block* call = send(actions[0], "actionHandler").asBlock();
  const sim::Block* message = send(actions[1], "actionHandler").asBlock();
  // Fatal on failure, since both pointers are dereferenced next.
  ASSERT_TRUE(call && message);
  // A handler receives its action as the only argument and returns whether it succeeded; the
  // second one reports false.
  EXPECT_TRUE((*call)({actions[0]}).asBool());
  EXPECT_FALSE((*message)({actions[1]}).asBool());
  Id archive = (*s)["archive"];
  // Having no handler tells the caller to use the other route and send the selector to the target.
  EXPECT_FALSE(send(archive, "actionHandler").asBlock());
  EXPECT_EQ(send(archive, "target").asObject(), (*s)["target"]);
  EXPECT_EQ(send(archive, "selector").asString(), "archive:");
  // Performs the action by hand as a caller would, with the action itself as the argument.
  EXPECT_TRUE(send((*s)["target"], "archive:", {archive}).asBool());
  // The target counts its calls, so 1 shows that reading the target and selector above did not
  // trigger the action.
  EXPECT_EQ(send((*s)["target"], "archivedCount").asInt(), 1);
  EXPECT_EQ(text(send(archive, "attributedName")), "Archive");
}

}  // namespace
