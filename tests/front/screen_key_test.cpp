#include "front/screen_key.h"

#include <gtest/gtest.h>

namespace {

// A character that cannot stand in a module name becomes one "_", counted by character and not by
// byte. A leading digit is kept and gets a "_" in front, so "9Lives" gives "_9Lives". An empty
// name stays empty.
TEST(ScreenKey, ModuleName) {
  const struct {
    const char* executable;
    const char* module;
  } cases[] = {
      {"SampleApp", "SampleApp"},
      {"Sample App", "Sample_App"},
      {"9Lives", "_9Lives"},
      {"my-app.beta", "my_app_beta"},
      {"Caf\xC3\xA9", "Caf_"},  // one "_" for one character of two bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(QBSwiftModuleName(c.executable), c.module);
  }
}

// The prefix compared is the module with its dot, so "SampleAppX.Y" keeps its name. It is cut only
// when something follows it, which keeps a key from becoming empty. Behind "route:" the same rule
// applies to the rest and the marker stays.
TEST(ScreenKey, WithoutModule) {
  const struct {
    const char* key;
    const char* module;
    const char* out;
  } cases[] = {
      {"SampleApp.ContactsViewController", "SampleApp", "ContactsViewController"},
      {"Other.ContactsViewController", "SampleApp", "Other.ContactsViewController"},
      {"SampleApp.", "SampleApp", "SampleApp."},  // a key equal to the prefix stays
      {"SampleAppX.Y", "SampleApp", "SampleAppX.Y"},
      {"SampleApp.Y", "", "SampleApp.Y"},
      {"route:SampleApp.Detail(id: 3)", "SampleApp", "route:Detail(id: 3)"},
      {"route:SampleApp.", "SampleApp", "route:SampleApp."},
      {"route:Other.Detail", "SampleApp", "route:Other.Detail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(QBKeyWithoutModule(c.key, c.module), c.out);
  }
}

// Keys match when they are equal once a leading module is dropped from either. "A.Contacts" and
// "B.Contacts" both shorten to "Contacts", so types of one name in two modules count as the same
// screen.
TEST(ScreenKey, SameScreenKey) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"SampleApp.Contacts", "SampleApp.Contacts", true},
      {"SampleApp.Contacts", "Contacts", true},
      {"Contacts", "SampleApp.Contacts", true},
      {"A.Contacts", "B.Contacts", true},
      {"SampleApp.contacts", "contacts", false},  // what follows the dot must be a capital
      {"sampleApp.Contacts", "Contacts", false},  // a lower-case key keeps its first segment
      {"_Tt.Contacts", "Contacts", true},
      {"route:SampleApp.Detail", "route:Detail", true},
      {"route:A.Detail", "route:B.Detail", true},
      {"route:Detail", "Detail", false},  // a route never matches a type key
      {"stack-root:2", "stack-root:2", true},
      {"stack-root:2", "x.stack-root:2", false},
      {"A/B.C", "C", false},  // keys with "/" match only themselves
      {"A/B.C", "A/B.C", true},
      {"SampleApp.", "", false},
      {".Contacts", "Contacts", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(QBSameScreenKey(c.a, c.b), c.same);
    // Each row is asked in both directions, because the answer must not depend on which key is the
    // requested one.
    EXPECT_EQ(QBSameScreenKey(c.b, c.a), c.same);
  }
}

// A request may name the screen's own key, the key presented over it, or its stack ordinal. The
// ordinal is compared as a number, so "02" names stack 2; a missing, mixed or oversized number
// must name nothing.
TEST(ScreenKey, ScreenNamed) {
  QBJson stackRoot = {{"key", "SampleApp.Home"}, {"source", "stack_root"}, {"stack", 2}};
  QBJson sheet = {{"key", "SampleApp.Contacts"}, {"source", "controller"}, {"presented_key", "SampleApp.Share"}};
  // The key is JSON null here, and a request for the text "null" must not match it.
  QBJson none = {{"key", nullptr}, {"source", "none"}, {"reason", "no window has a controller"}};
  const struct {
    const char* name;
    const QBJson* screen;
    const char* requested;
    bool named;
  } cases[] = {
      {"own key", &sheet, "SampleApp.Contacts", true},
      {"own key without module", &sheet, "Contacts", true},
      {"presented key", &sheet, "Share", true},
      {"another screen", &sheet, "Settings", false},
      {"stack ordinal", &stackRoot, "stack-root:2", true},
      {"stack ordinal with leading zero", &stackRoot, "stack-root:02", true},
      {"other ordinal", &stackRoot, "stack-root:1", false},
      {"ordinal missing", &stackRoot, "stack-root:", false},
      {"letter after the digits", &stackRoot, "stack-root:2a", false},
      {"huge ordinal", &stackRoot, "stack-root:99999999999999999999999", false},
      {"stack ordinal needs a stack root", &sheet, "stack-root:2", false},
      {"null key", &none, "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QBScreenNamed(*c.screen, c.requested), c.named);
  }
}

}  // namespace

// --- the current screen, on fixture scenes ---------------------------------------------------

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::Id;
using sim::send;
using sim::Value;

// The class is registered only on the first use of a name, so a test may ask for several
// controllers of one class.
Id makeVC(const char* cls) {
  if (!sim::classNamed(cls)) sim::registerClass(cls, "UIViewController", "FrontTests");
  return sim::ui::create(cls);
}

// The style is set before presenting, because it decides how the presentation is made: 1 is a page
// sheet and 0 is full screen. Nothing is animated, and settling lets the new controller take its
// place before the screen is read.
void present(const Id& on, const Id& vc, int64_t style) {
  send(vc, "setModalPresentationStyle:", {style});
  send(on, "presentViewController:animated:completion:", {vc, false, Value()});
  qbtest::settleTransitions();
}

// A scene whose key window shows the given root controller.
std::unique_ptr<qbtest::Scene> rooted(const Id& root) {
  // Starts from a ready scene and replaces the root controller of its first window. The caller
  // must hold the returned scene for as long as it reads the screen.
  auto s = qbtest::buildScene("hidden");
  send(s->windows[0], "setRootViewController:", {root});
  qbtest::settleTransitions();
  return s;
}

// Each case builds its scene in a block of its own, so one scene is gone before the next is built.
TEST(ScreenCurrent, Controllers) {
  {
    SCOPED_TRACE("the top of a navigation stack");
    auto s = qbtest::navigationScene(5, true);
    EXPECT_EQ(QBScreenCurrent(), (QBJson{{"key", "Fixture.FormController"}, {"source", "controller"}}));
  }
  {
    SCOPED_TRACE("white space in a class name");
    auto s = rooted(makeVC("FrontTests.My Screen"));
    EXPECT_EQ(QBScreenCurrent()["key"], "FrontTests.My_Screen");
  }
  {
    SCOPED_TRACE("an alert over a screen");
    auto s = qbtest::alertScene();
    EXPECT_EQ(QBScreenCurrent(), (QBJson{{"key", "alert"}, {"source", "alert"}}));
  }
  {
    SCOPED_TRACE("a sheet with navigation of its own is the current screen");
    auto s = qbtest::sheetScene();
    EXPECT_EQ(QBScreenCurrent(), (QBJson{{"key", "Fixture.SheetController"}, {"source", "controller"}}));
  }
  {
    SCOPED_TRACE("a page sheet without navigation keeps the screen under it");
    auto s = qbtest::navigationScene(5, false);
    // The sheet does not take over the key; it is reported beside it as "presented_key". The
    // full-screen case further down has the same set-up but for the style, and there the presented
    // controller supplies the key.
    present((*s)["list"], makeVC("FrontTests.Share"), 1);
    EXPECT_EQ(
        QBScreenCurrent(),
        (QBJson{{"key", "Fixture.ListController"}, {"source", "controller"}, {"presented_key", "FrontTests.Share"}}));
  }
  {
    SCOPED_TRACE("a full-screen presentation replaces the screen");
    auto s = qbtest::navigationScene(5, false);
    present((*s)["list"], makeVC("FrontTests.Player"), 0);
    EXPECT_EQ(QBScreenCurrent(), (QBJson{{"key", "FrontTests.Player"}, {"source", "controller"}}));
  }
  {
    SCOPED_TRACE("no window");
    auto s = qbtest::buildScene("hidden");
    // An empty value clears the root controller, which leaves the window in place with nothing to
    // name.
    send(s->windows[0], "setRootViewController:", {Value()});
    EXPECT_EQ(QBScreenCurrent()["reason"], "no window has a controller");
  }
}

TEST(ScreenCurrent, Background) {
  auto s = qbtest::navigationScene(5, false);
  sim::enterBackground();
  // The answer is stored before the app becomes active again, so the state is restored before the
  // comparison is made.
  QBJson screen = QBScreenCurrent();
  sim::becomeActive();
  EXPECT_EQ(screen, (QBJson{{"key", nullptr}, {"source", "none"}, {"reason", "the app is in the background"}}));
}

// SwiftUI screens whose view graph this agent cannot read are named by the
// navigation stack they are the root of.
TEST(ScreenCurrent, StackRoots) {
  // Registered as the runtime names it: SwiftUI.UIHostingController<FrontTests.Home>.
  auto hosting = [] { return makeVC("_TtGC7SwiftUI19UIHostingControllerV10FrontTests4Home_"); };
  auto navWith = [](const Id& root) {
    return send(sim::makeObject("UINavigationController"), "initWithRootViewController:", {root}).asObject();
  };
  // A stack presented over another stack: the second navigation controller
  // of the trail.
  auto s = qbtest::navigationScene(5, false);
  present((*s)["list"], navWith(hosting()), 1);
  QBJson screen = QBScreenCurrent();
  EXPECT_EQ(screen, (QBJson{{"key", "stack-root:2"}, {"source", "stack_root"}, {"stack", 2}}));
  EXPECT_TRUE(QBScreenNamed(screen, "stack-root:2"));
  EXPECT_FALSE(QBScreenNamed(screen, "stack-root:1"));

  // A hosting controller that is no stack root has nothing to be named by.
  auto plain = rooted(hosting());
  EXPECT_EQ(QBScreenCurrent()["reason"], "a SwiftUI screen with no type or route to read");
}

// A Compose host whose reader reports a route: the route names the screen.
// An answer nested deeper than the agent takes is no answer.
TEST(ScreenCurrent, ComposeRoute) {
  // The string is static so that the method below, which captures nothing, reads it at each call;
  // assigning a new text changes the reader's reply without another registration. In the first
  // answer the ends are trimmed, and the space, no-break space and space between the words become
  // a single "_", giving "home_detail".
  static std::string answer = R"({"r": " home \u00a0 detail\n", "c": "Detail"})";
  sim::registerClass("ComposeHostingViewController", "UIViewController", "FrontTests");
  sim::Class* reader = sim::registerClass("FrontTestsQbxKt", "NSObject", "FrontTests");
  // Adding the method to the metaclass makes it a class method, so the reader answers without an
  // instance.
  reader->metaclass()->addMethod("qbx", "@@:", [](const Id&, sim::Sel, const sim::Args&) -> Value { return answer; });
  auto s = rooted(sim::ui::create("ComposeHostingViewController"));
  EXPECT_EQ(QBScreenCurrent(),
            (QBJson{{"key", "home_detail"}, {"source", "route"}, {"was", "ComposeHostingViewController"}}));
  // The text is well-formed JSON with 100,000 nested arrays, and "r" comes before them. The route
  // must still not be used: an answer that is too deep is dropped as a whole.
  answer = R"({"r": "deep", "c": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  QBJson deep = QBScreenCurrent();
  EXPECT_NE(deep["source"], "route") << deep.dump();
}

}  // namespace
