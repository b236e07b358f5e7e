// The "affordances" and "affordances content" replies: entries built from
// readings made by hand (so each field's rule shows), and whole replies of
// the reader on fixture scenes, through the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/dispatcher.h"
#include "front/front.h"
#include "front/settle.h"
#include "screen/affordances.h"
#include "sim/ui/events.h"
#include "support/dispatch.h"
#include "support/scenes.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

using qbtest::dispatch;

// Adds a text field whose accessibility label is explicitly empty, so the placeholder is the only
// text an entry's label can come from.
Id field(Stage& st, const sim::Value& placeholder, const sim::Rect& frame) {
  Id f = st.view(st.root, frame, "UITextField");
  send(f, "setPlaceholder:", {placeholder});
  send(f, "setAccessibilityLabel:", {""});
  return f;
}

// Each element is set up to bring out one rule of an entry, and the expected lines follow the
// order of the list given to screenOf, with the scroller last. Entries are compared as dumped
// text, so the order of keys counts as well as their values.
TEST(Affordances, EntryFields) {
  Stage st;
  // The placeholder is trimmed for the label: " Email \n" shows as "Email", while the two spaces
  // of the next field leave nothing and give null.
  auto email = element(field(st, " Email \n", rectMake(20, 100, 350, 40)), "email");
  auto blank = element(field(st, "  ", rectMake(20, 150, 350, 40)), "blank");
  Id sw = st.view(st.root, rectMake(20, 200, 60, 30), "UISwitch");
  send(sw, "setOn:", {true});
  auto on = element(sw, "wifi");
  Id toggleView = st.view(st.root, rectMake(100, 200, 60, 30));
  // A plain view with the toggle trait is read like a switch: its value "On" gives "toggle":"on",
  // and the selected trait adds "selected":true on its own.
  send(toggleView, "setAccessibilityTraits:", {sim::kTraitToggle | sim::kTraitSelected});
  send(toggleView, "setAccessibilityValue:", {"On"});
  auto toggled = element(toggleView, "toggled");
  Id plain = st.view(st.root, rectMake(200, 200, 60, 30));
  send(plain, "setAccessibilityTraits:", {sim::kTraitToggle | sim::kTraitNotEnabled});
  auto noValue = element(plain, "noValue");
  // With no value at all, an element with the toggle trait still gets a "toggle" key, and it reads
  // "off".
  noValue->setValue(std::nullopt);
  auto tagged = element(st.button(st.root, "Save", rectMake(20, 300, 100, 40)), "save#1");
  // The ident differs from the id "save#1", so it is reported as "tag". Below, "send" has an ident
  // equal to its id and gets no tag.
  tagged->setIdent("save");
  tagged->setOldId("Save");
  auto renamed = element(st.button(st.root, "Send", rectMake(20, 350, 100, 40)), "send");
  renamed->setIdent("send");
  renamed->setOldId("Send");
  // Older ids bring in "old_ids", which starts with the old id and then keeps the given order:
  // "Send", "Send#0", "Post". The "save#1" entry has only an old id and so has no such list.
  renamed->setOlderIds(std::vector<std::string>{"Send#0", "Post"});
  auto child = element(st.button(st.root, "Call", rectMake(20, 400, 100, 40)), "card/Call");
  child->setIdent("call");
  // With a parent set, the ident "call" is not reported as a tag although it differs from the id
  // "card/Call".
  child->setParent(tagged);
  Id list = st.view(st.root, rectMake(0, 500, 390, 200), "UIScrollView");
  send(list, "setContentSize:", {sim::Size{390, 2000}});
  // At y 1200 inside a list that starts at 500, the button lies at 1700 on the screen, far below
  // the list's visible 500 to 700, hence "on_screen":false.
  auto gone = element(st.button(list, "Far", rectMake(20, 1200, 100, 40)), "far");
  auto under = element(st.button(st.root, "Pay", rectMake(20, 720, 350, 40)), "pay");
  // Added after the Pay button, this view lies above it and spans y 710 to 770, over the button's
  // whole 720 to 760. It is not an element itself; it only makes the button "covered".
  st.view(st.root, rectMake(0, 710, 390, 60));
  Id toast = st.addWindow(sim::kWindowLevelStatusBar + 1);
  // The window starts at y 780, clear of the Pay button, so it plays no part in that button's
  // "covered".
  send(toast, "setFrame:", {rectMake(0, 780, 390, 60)});
  auto undo = element(st.button(toast, "Undo", rectMake(300, 0, 80, 40)), "undo");
  fromOverlay({undo}, toast, {{"kind", "overlay"}, {"name", "Toast"}});
  auto s = screenOf(st.root, {email, blank, on, toggled, noValue, tagged, renamed, child, gone, under, undo},
                    {scroller(list, "list")});

  QBJson reply = QBAffordancesFor(QBFrontNow(), *s, false, true);
  const char* want[] = {
      R"({"id":"email","actions":["tap"],"label":"Email","kind":"uikit","tier":0})",
      R"({"id":"blank","actions":["tap"],"label":null,"kind":"uikit","tier":0})",
      R"({"id":"wifi","actions":["tap"],"label":null,"kind":"uikit","tier":0,"toggle":"on"})",
      R"({"id":"toggled","actions":["tap"],"label":null,"kind":"uikit","tier":0,"selected":true,"toggle":"on"})",
      R"({"id":"noValue","actions":["tap"],"label":null,"kind":"uikit","tier":0,"enabled":false,"toggle":"off"})",
      R"({"id":"save#1","actions":["tap"],"label":"Save","kind":"uikit","tier":0,"tag":"save","old_id":"Save"})",
      R"({"id":"send","actions":["tap"],"label":"Send","kind":"uikit","tier":0,"old_id":"Send","old_ids":["Send","Send#0","Post"]})",
      R"({"id":"card/Call","actions":["tap"],"label":"Call","kind":"uikit","tier":0})",
      R"({"id":"far","actions":["tap"],"label":"Far","kind":"uikit","tier":0,"on_screen":false})",
      R"({"id":"pay","actions":["tap"],"label":"Pay","kind":"uikit","tier":0,"covered":true})",
      R"({"id":"undo","actions":["tap"],"label":"Undo","kind":"uikit","tier":0,"window":{"kind":"overlay","name":"Toast"}})",
      R"({"id":"list","actions":["scroll"],"label":null,"kind":"uikit","tier":0})",
  };
  // Stops the test on a wrong count, because the loop below indexes the reply by the positions of
  // the expected lines.
  ASSERT_EQ(reply["affordances"].size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    SCOPED_TRACE(want[i]);
    EXPECT_EQ(reply["affordances"][i].dump(), want[i]);
  }
  // The keys are collected before "route" and "front" are looked up, because operator[] on a JSON
  // object that can be changed inserts a missing key as null. Looked up first, an absent key would
  // seem to be present.
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"route", "affordances", "front"})) << "no \"ok\", no \"content\"";
  EXPECT_EQ(reply["route"], nullptr);
  EXPECT_EQ(reply["front"], nullptr);
}

// An element without an id or ident is named by its position among all the elements, counted from
// 0: "Total" comes second and is "#1". Elements with a name still use up a number, so "Price"
// after "caption" is "#3".
TEST(Affordances, ContentEntries) {
  Stage st;
  auto button = element(st.button(st.root, "Save", rectMake(20, 100, 100, 40)), "save");
  auto plain = element(st.label(st.root, "Total", rectMake(20, 150, 100, 40)), "");
  auto named = element(st.label(st.root, "Caption", rectMake(20, 200, 100, 40)), "");
  named->setIdent("caption");
  auto same = element(st.label(st.root, "Price", rectMake(20, 250, 100, 40)), "");
  // Trimmed, this value equals the label, so the text is listed once. The next element's value
  // trims to "4 €", which differs, and follows its label.
  same->setValue(" Price \n");
  auto valued = element(st.label(st.root, "Price", rectMake(20, 300, 100, 40)), "");
  valued->setValue(" 4 €\n");
  auto toggle = element(st.view(st.root, rectMake(20, 350, 60, 30), "UISwitch"), "");
  toggle->setLabel("Wi-Fi");
  // With neither label nor value there is nothing to say, so this seventh element gets no entry
  // and six are expected.
  auto empty = element(st.view(st.root, rectMake(20, 400, 60, 30)), "");
  auto s = screenOf(st.root, {button, plain, named, same, valued, toggle, empty});
  // Only the button is an affordance here.
  s->setAffordances({button});
  QBJson content = QBContentOf(s->all(), *s, nullptr);
  const char* want[] = {
      R"({"at":"save","text":["Save"],"affordance":"save"})",
      R"({"at":"#1","text":["Total"]})",
      R"({"at":"caption","text":["Caption"]})",
      R"({"at":"#3","text":["Price"]})",
      R"({"at":"#4","text":["Price","4 €"]})",
      R"({"at":"#5","text":["Wi-Fi"]})",
  };
  ASSERT_EQ(content.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(content[i].dump(), want[i]);

  // An affordance that shares an element's index names it.
  QBNamedIndex index = namedIndex(*s);
  EXPECT_EQ(contentAt(*plain, index), "#1");
  EXPECT_EQ(contentAt(*button, index), "save");
}

// The label an empty field shows is its placeholder, which the platform keeps
// out of the field's accessibility label; commands name the field by it.
TEST(Affordances, ShownPlaceholdersNameTheirFields) {
  Stage st;
  Id f = st.view(st.root, rectMake(20, 100, 350, 40), "UITextField");
  // The spaces and the newline around the placeholder are dropped both in the listed label and
  // when a command looks the field up as "Full name".
  send(f, "setPlaceholder:", {" Full name\n"});
  sim::ui::layoutNow();
  // Makes sure the accessibility label really is empty; otherwise the matches below could come
  // from it and prove nothing about the placeholder.
  EXPECT_EQ(send(f, "accessibilityLabel").asString(), "");

  QBJson reply = dispatch("affordances");
  std::string id;
  for (const QBJson& e : reply["affordances"])
    if (e["label"] == "Full name") id = e["id"].get<std::string>();
  ASSERT_FALSE(id.empty()) << reply.dump();
  EXPECT_NE(id, "Full name") << "the placeholder does not make the id";

  // Emptied so that the control event looked for below can only come from this tap.
  sim::ui::clearEventLog();
  QBJson tapped = dispatch("tap Full name");
  EXPECT_EQ(tapped["matched"], "text") << tapped.dump();
  bool reached = false;
  for (const auto& e : sim::ui::eventLog())
    reached = reached || (e.kind == sim::ui::EventRecord::Kind::control && e.className == "UITextField");
  EXPECT_TRUE(reached) << "the field's own actions ran";
  // The name holds a space, so the command has to tell where it ends: "Full name" picks the field
  // and "Zed Tester" is what gets typed.
  QBJson typed = dispatch("type id=Full name Zed Tester");
  EXPECT_EQ(typed["matched"], "text") << typed.dump();
  EXPECT_EQ(send(f, "text").asString(), "Zed Tester");
  // The error shows that the field was found by its placeholder and then refused for having no
  // named actions, which is a different outcome from not finding it.
  QBJson action = dispatch(R"(action {"id": "Full name", "action": "Clear"})");
  EXPECT_EQ(action["error"], "no action 'Clear' on 'Full name'; nothing was done; it has no named actions")
      << action.dump();
}

// Each scene lives in a block of its own, so its object is gone before the next scene is built.
TEST(Affordances, RepliesOnFixtureScenes) {
  {
    auto scene = qbtest::navigationScene(5, true);
    QBJson reply = dispatch("affordances content");
    EXPECT_FALSE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["front"], nullptr);
    ASSERT_TRUE(reply["affordances"].is_array());
    ASSERT_TRUE(reply["content"].is_array());
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"route", "affordances", "front", "content"}));
    // Records that the entry was met at all; without it, the checks inside the loop would pass
    // silently if "form.email" were missing.
    bool email = false;
    for (const QBJson& e : reply["affordances"]) {
      std::vector<std::string> first;
      // Only the first five keys are compared, since these open each entry in a fixed order and
      // the optional ones follow them.
      for (auto it = e.begin(); it != e.end() && first.size() < 5; ++it) first.push_back(it.key());
      EXPECT_EQ(first, (std::vector<std::string>{"id", "actions", "label", "kind", "tier"})) << e.dump();
      if (e["id"] == "form.email") {
        email = true;
        EXPECT_EQ(e["actions"], (QBJson{"tap", "type"}));
        // The field has no accessibility label; the entry shows its placeholder.
        EXPECT_EQ(e["label"], "Email");
        EXPECT_FALSE(e.contains("on_screen") || e.contains("covered")) << e.dump();
      }
    }
    EXPECT_TRUE(email);
    EXPECT_FALSE(dispatch("affordances").contains("content"));
  }
  {
    auto scene = qbtest::sheetScene();
    QBJson reply = dispatch("affordances");
    EXPECT_EQ(reply["front"], (QBJson{{"kind", "sheet"}, {"name", "SheetController"}, {"over", "Fixture.ListController"}}));
    // The sheet's own button is the sole entry: nothing of the list controller beneath it is
    // offered.
    ASSERT_EQ(reply["affordances"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["affordances"][0]["label"], "Close");
  }
  {
    auto scene = qbtest::passThroughScene();
    QBJson reply = dispatch("affordances");
    ASSERT_EQ(reply["affordances"].size(), 2u) << reply.dump();
    EXPECT_EQ(reply["affordances"][0]["label"], "Under");
    // The overlay lets touches through, so the button beneath it does not count as covered
    // although a window lies above it.
    EXPECT_FALSE(reply["affordances"][0].contains("covered"));
    EXPECT_EQ(reply["affordances"][1]["window"], (QBJson{{"kind", "overlay"}}));
  }
}

// A pass-through overlay window away from the screen's origin holds a list and
// a SwiftUI-style hosting view around a plain scroll view: what shows inside
// them is on screen, what is scrolled out of them is not.
TEST(Affordances, ListsInAnOverlayAwayFromTheOrigin) {
  auto scene = qbtest::passThroughScene();
  Id overlay = (*scene)["overlay"];
  // Moves the window down so that its own coordinates and the screen's differ by 500; a check that
  // mixed the two would misplace the list's buttons.
  send(overlay, "setFrame:", {rectMake(0, 500, 390, 300)});
  auto scroller = [](const sim::Rect& frame) {
    Id list = sim::ui::createView("UIScrollView", frame);
    send(list, "setContentSize:", {sim::Size{frame.size.width, 1000}});
    return list;
  };
  Id list = scroller(rectMake(0, 0, 195, 200));
  sim::ui::add(overlay, list);
  sim::ui::add(list, sim::ui::button("Shown", rectMake(10, 20, 100, 40)));
  // On the screen this button spans y 750 to 790, inside both the screen and the overlay window
  // (500 to 800) but below the list's 500 to 700. Only clipping to the list puts it off screen.
  sim::ui::add(list, sim::ui::button("Far", rectMake(10, 250, 100, 40)));
  // The hosting view draws its rows as accessibility elements in screen
  // coordinates; its scroll view holds no element's view.
  Id hosting = sim::ui::createView("UIView", rectMake(195, 0, 195, 200));
  sim::ui::add(overlay, hosting);
  sim::ui::add(hosting, scroller(rectMake(0, 0, 195, 200)));
  sim::List rows;
  // These are screen positions: 520 falls within the hosting view's 500 to 700, while 720 is below
  // it yet still inside the overlay window.
  for (auto [label, y] : {std::pair{"Row shown", 520.0}, std::pair{"Row far", 720.0}}) {
    Id row = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {hosting}).asObject();
    send(row, "setAccessibilityLabel:", {label});
    send(row, "setAccessibilityTraits:", {sim::kTraitButton});
    send(row, "setAccessibilityFrame:", {rectMake(205, y, 150, 40)});
    rows.push_back(row);
  }
  send(hosting, "setAccessibilityElements:", {rows});
  sim::ui::layoutNow();

  QBJson reply = dispatch("affordances");
  std::map<std::string, QBJson> byLabel;
  size_t lists = 0;
  for (const QBJson& e : reply["affordances"]) {
    if (e["label"].is_string()) byLabel[e["label"].get<std::string>()] = e;
    // Scroll entries are told apart by having "scroll" as their sole action, and are counted
    // because they need not have a label to be looked up by.
    if (e["actions"] == QBJson{"scroll"}) {
      lists++;
      EXPECT_FALSE(e.contains("on_screen")) << e.dump();
    }
  }
  EXPECT_EQ(lists, 2u) << reply.dump();
  for (const char* shown : {"Shown", "Row shown"}) {
    SCOPED_TRACE(shown);
    // Checked before the lookup, since operator[] on the map would add a null entry for a missing
    // label, and that has no "on_screen" key either.
    ASSERT_TRUE(byLabel.count(shown)) << reply.dump();
    EXPECT_FALSE(byLabel[shown].contains("on_screen")) << byLabel[shown].dump();
  }
  for (const char* far : {"Far", "Row far"}) {
    SCOPED_TRACE(far);
    ASSERT_TRUE(byLabel.count(far)) << reply.dump();
    // What is scrolled out of view is still listed, only marked.
    EXPECT_EQ(byLabel[far]["on_screen"], false);
  }
}

// A reply built while a sheet is being dismissed, as the dispatcher builds it
// when the front did not settle, describes what is still visible: the sheet,
// marked as not settled. Without the hold the sheet no longer counts.
TEST(Affordances, UnsettledReplyHoldsADismissingSheet) {
  auto scene = qbtest::sheetScene();
  send((*scene)["sheet"], "dismissViewControllerAnimated:completion:", {true, sim::Value()});
  // Confirms that the animated dismissal is still under way; had it finished, there would be no
  // sheet left to hold.
  ASSERT_TRUE(send((*scene)["sheet"], "isBeingDismissed").asBool());
  std::optional<QBJson> held = heldUnsettled(false, [] { return std::optional<QBJson>(QBAffordancesReply(false, false)); });
  ASSERT_TRUE(held && (*held)["front"].is_object()) << (held ? held->dump() : "none");
  EXPECT_EQ((*held)["front"]["kind"], "sheet");
  EXPECT_EQ((*held)["front"]["settled"], false);
  ASSERT_EQ((*held)["affordances"].size(), 1u) << held->dump();
  EXPECT_EQ((*held)["affordances"][0]["label"], "Close");
  // The same call outside the hold. It has to run before the transition settles, or the null front
  // would only show that the sheet is gone.
  QBJson loose = QBAffordancesReply(false, false);
  EXPECT_EQ(loose["front"], nullptr) << loose.dump();
  qbtest::settleTransitions();
  QBJson after = dispatch("affordances");
  EXPECT_EQ(after["front"], nullptr) << after.dump();
}

}  // namespace
