// Names of what is in front and the front object of readings.
#include <gtest/gtest.h>

#include "front/front.h"
#include "front/names.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

// These overloads turn each kind of result into text for comparison. A missing optional reads
// "none" and a JSON null reads "null", so the two cannot be confused in an expectation.
std::string text(const QBJson& j) { return j.dump(); }
std::string text(const std::optional<QBJson>& j) { return j ? j->dump() : "none"; }
std::string text(const std::optional<std::string>& s) { return s ? *s : "none"; }

// These helpers take plain values, so their rules can be checked without building a stage.
TEST(FrontNames, Helpers) {
  EXPECT_EQ(text(QBFrontNameOf(" word \n")), "word");
  EXPECT_EQ(text(QBFrontNameOf(" \t\n")), "none");
  EXPECT_EQ(text(QBFrontNameOf(std::nullopt)), "none");

  // An identifier wins unless it is blank after trimming. Otherwise the type is cut at "<" and the
  // part after the last dot is used: "Shop.Outer.CartController<Shop.Item>" gives
  // "CartController". Taking the last dot of the whole string would land inside the type argument.
  // If nothing is left, as with "Shop.", there is no name.
  const struct {
    std::optional<std::string> ident, type;
    const char* want;
  } names[] = {
      {" cart\n", "Shop.Cart", "cart"},
      {"  ", "Shop.Outer.CartController<Shop.Item>", "CartController"},
      {std::nullopt, "Plain", "Plain"},
      {std::nullopt, "<Shop.Item>", "none"},
      {std::nullopt, "Shop.", "none"},
      {std::nullopt, std::nullopt, "none"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(text(n.type));
    EXPECT_EQ(text(QBContainerName(n.ident, n.type)), n.want);
  }

  // A missing or empty kind means that nothing is in front, and the result is null whatever the
  // other arguments are. Empty names are left out, and "settled" appears only when it is false.
  EXPECT_EQ(text(QBFrontReply(std::nullopt, "n", "o", false)), "null");
  EXPECT_EQ(text(QBFrontReply("", "n", "o", false)), "null");
  EXPECT_EQ(text(QBFrontReply("sheet", "Cart", "Shop.List", false)),
            R"({"kind":"sheet","name":"Cart","over":"Shop.List","settled":false})");
  EXPECT_EQ(text(QBFrontReply("dialog", "", "", true)), R"({"kind":"dialog"})");
  EXPECT_EQ(text(QBOverlayWindowReply(std::nullopt)), R"({"kind":"overlay"})");
  EXPECT_EQ(text(QBOverlayWindowReply("Toast")), R"({"kind":"overlay","name":"Toast"})");

  // Only a string kind that the helper knows gives a front: an unknown word, a number, and an
  // array in place of the object all give none. A blank name merely drops the "name" key.
  EXPECT_EQ(text(QBComposeLayerFront({{"k", "banner"}})), "none");
  EXPECT_EQ(text(QBComposeLayerFront({{"k", 3}})), "none");
  EXPECT_EQ(text(QBComposeLayerFront(QBJson::array({"sheet"}))), "none");
  EXPECT_EQ(text(QBComposeLayerFront({{"k", "sheet"}, {"n", "  "}})), R"({"kind":"sheet"})");
  EXPECT_EQ(text(QBComposeLayerFront({{"k", "dialog"}, {"n", " Pay "}})), R"({"kind":"dialog","name":"Pay"})");
  // With zero as the first count there is no cover at all, whatever the second is. After that the
  // second decides: zero means the whole screen, more than zero means a part.
  EXPECT_EQ(text(QBComposeCover(0, 3)), "none");
  EXPECT_EQ(text(QBComposeCover(2, 0)), "screen");
  EXPECT_EQ(text(QBComposeCover(2, 5)), "part");

  // A null front stays null even when a frame is given. Otherwise the frame is added as x, y,
  // width and height, with fractions kept.
  EXPECT_EQ(text(QBFrontWeb(nullptr, {{1, 2}, {3, 4}})), "null");
  EXPECT_EQ(text(QBFrontWeb({{"kind", "sheet"}}, {{0, 57.5}, {390, 786.5}})),
            R"({"kind":"sheet","web":true,"frame":[0.0,57.5,390.0,786.5]})");
  // One matching class anywhere in the chain is enough, so a subclass such as "Shop.Bar" is
  // skipped too. A class that merely has "NavigationBar" within its name is not.
  EXPECT_TRUE(QBFrontNameSkips({"Shop.Bar", "UINavigationBar", "UIView"}));
  EXPECT_FALSE(QBFrontNameSkips({"Shop.NavigationBarLike", "UIView"}));
  EXPECT_TRUE(QBWebControllerClass({"Shop.Browser", "SFSafariViewController"}));
  // The layer view's class is recognized inside a longer name, here with text before and after it.
  EXPECT_TRUE(QBComposeLayerViewClass("x.androidx.compose.ui.scene.UIKitComposeSceneLayerView.y"));
  EXPECT_TRUE(QBComposeHostChain({"App.Host", "ComposeHostingViewController", "UIViewController"}));
}

// Presents without animation and waits for the front to settle, so callers can read it at once. A
// failed assertion here leaves only this helper; the calling test goes on.
void present(const Id& on, const Id& vc) {
  send(on, "presentViewController:animated:completion:", {vc, false, sim::Value()});
  ASSERT_TRUE(runUntilSettled());
}

// The class name doubles as the type name that the front reports. "Shop.Payment" is requested by
// two tests in this file, so registering a name again has to work.
Id controller(const char* className) {
  sim::registerClass(className, "UIViewController", "StageTests");
  return sim::ui::create(className);
}

// The front object of the front now, given the current screen key.
std::string frontNow(const std::optional<std::string>& key = std::nullopt, bool settled = true) {
  return text(QBFrontJSON(QBFrontNow(), key, settled));
}

// The key is the type name of the current screen. Where a case gives one, "over" appears if it
// differs from the screen that the front lies on.
TEST(FrontNames, FrontObjects) {
  const struct {
    const char* name;
    std::function<void(Stage&)> build;
    std::optional<std::string> key;
    bool settled;
    const char* want;
  } cases[] = {
      {"nothing in front", [](Stage&) {}, std::nullopt, true, "null"},
      {"a sheet named by its view's identifier",
       [](Stage& st) {
         Id sheet = controller("Shop.CartSheet");
         send(sheet, "setModalPresentationStyle:", {sim::kModalPageSheet});
         // The view's identifier is trimmed to "cart" and takes precedence over the controller's
         // type, which would have given "CartSheet".
         send(send(sheet, "view").asObject(), "setAccessibilityIdentifier:", {"\t cart \n"});
         present(st.controller, sheet);
       },
       std::nullopt, true, R"({"kind":"sheet","name":"cart"})"},
      {"a presented navigation stack named by its front controller's type",
       [](Stage& st) {
         // The name comes from the controller inside the stack, not from UINavigationController,
         // and loses its type argument.
         Id nav = send(sim::makeObject("UINavigationController"), "initWithRootViewController:",
                       {controller("Shop.CartController<Shop.Item>")})
                      .asObject();
         // A full-screen presentation is reported as a "dialog", whereas the page sheet in the
         // case above is a "sheet".
         send(nav, "setModalPresentationStyle:", {sim::kModalFullScreen});
         present(st.controller, nav);
       },
       "UIViewController", true, R"({"kind":"dialog","name":"CartController"})"},
      {"a dialog over a screen other than the current one",
       [](Stage& st) {
         Id vc = controller("Shop.Payment");
         send(vc, "setModalPresentationStyle:", {sim::kModalFullScreen});
         // The screen beneath is a UIViewController but the key given is "Shop.Payment". The two
         // differ, so the reply names the screen beneath under "over".
         present(st.controller, vc);
       },
       "Shop.Payment", false, R"({"kind":"dialog","name":"Payment","over":"UIViewController","settled":false})"},
      {"an alert whose only identified view is in a navigation bar",
       [](Stage& st) {
         Id a = send(cls("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:",
                     {"Delete?", "", sim::kAlertStyleAlert})
                    .asObject();
         present(st.controller, a);
         Id bar = st.view(send(a, "view").asObject(), rectMake(0, 0, 270, 44), "UINavigationBar");
         // The search for an identifier passes over navigation bars and what is in them. The alert
         // then stays without a name, as neither its title nor its class is used instead.
         send(st.view(bar, rectMake(0, 0, 44, 44)), "setAccessibilityIdentifier:", {"bar.title"});
       },
       "UIViewController", true, R"({"kind":"dialog"})"},
      {"an alert named by the first identifier inside it",
       [](Stage& st) {
         Id a = send(cls("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:",
                     {"Delete?", "", sim::kAlertStyleAlert})
                    .asObject();
         present(st.controller, a);
         Id box = st.view(send(a, "view").asObject(), rectMake(0, 0, 270, 100));
         Id hidden = st.view(box, rectMake(0, 0, 10, 10));
         send(hidden, "setAccessibilityIdentifier:", {"hidden.one"});
         // The hidden view comes first in the box, so the search has to skip it to arrive at
         // "alert.delete".
         send(hidden, "setHidden:", {true});
         send(st.view(box, rectMake(0, 50, 10, 10)), "setAccessibilityIdentifier:", {"alert.delete"});
       },
       "UIViewController", true, R"({"kind":"dialog","name":"alert.delete"})"},
      {"an overlay window without a controller, named by its identifier",
       [](Stage& st) {
         Id w = st.addWindow(sim::kWindowLevelAlert);
         send(w, "setAccessibilityIdentifier:", {"banner"});
       },
       std::nullopt, true, R"({"kind":"dialog","name":"banner"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new stage, so what it presents is its own.
    Stage st;
    c.build(st);
    EXPECT_EQ(frontNow(c.key, c.settled), c.want);
  }
}

TEST(FrontNames, DialogOverTheCurrentScreenHasNoOver) {
  Stage st;
  Id vc = controller("Shop.Payment");
  send(vc, "setModalPresentationStyle:", {sim::kModalFullScreen});
  present(st.controller, vc);
  // Same front as in the table's Payment case, but the key now equals the type of the screen
  // beneath, so "over" is dropped.
  EXPECT_EQ(frontNow("UIViewController"), R"({"kind":"dialog","name":"Payment"})");
}

// The steps build on one another. The window's own identifier is used first and still wins once
// there is a root controller. With it gone, the controller's type gives the name, until the root
// view gets an identifier, which goes before the type.
TEST(FrontNames, WindowNames) {
  Stage st;
  Id w = st.addWindow(sim::kWindowLevelStatusBar);
  EXPECT_EQ(text(QBWindowName(w)), "none");
  send(w, "setAccessibilityIdentifier:", {" toast "});
  EXPECT_EQ(text(QBWindowName(w)), "toast");
  Id root = controller("Shop.ToastController");
  send(w, "setRootViewController:", {root});
  EXPECT_EQ(text(QBWindowName(w)), "toast");
  // An empty value stands for nil here and takes the identifier away again.
  send(w, "setAccessibilityIdentifier:", {sim::Value()});
  EXPECT_EQ(text(QBWindowName(w)), "ToastController");
  send(send(root, "view").asObject(), "setAccessibilityIdentifier:", {"toast.view"});
  EXPECT_EQ(text(QBWindowName(w)), "toast.view");
}

TEST(FrontNames, IdentifierSearchLimits) {
  Stage st;
  // A chain 45 views deep with identifiers at depth 40 and 41 below the start.
  Id top = st.view(st.root, rectMake(0, 0, 10, 10));
  Id v = top;
  std::vector<Id> chain{top};
  // The position in the vector equals the depth below the start: chain[0] is the start itself and
  // chain[45] the deepest view.
  for (int i = 1; i <= 45; i++) chain.push_back(v = st.view(v, rectMake(0, 0, 10, 10)));
  send(chain[41], "setAccessibilityIdentifier:", {"too.deep"});
  // The search keeps its state in these two variables, so both are reset before every further
  // search; views left in the set would count as already seen.
  QBWeakViewSet visited;
  int budget = 4000;
  // The chain has 46 views, far fewer than the budget, so it is the depth limit that hides the
  // identifier at depth 41.
  EXPECT_EQ(text(firstIdentifier(top, 0, visited, budget)), "none");
  send(chain[40], "setAccessibilityIdentifier:", {"deep"});
  visited.clear();
  budget = 4000;
  EXPECT_EQ(text(firstIdentifier(top, 0, visited, budget)), "deep");

  // The budget counts every node the search looks at.
  Id wide = st.view(st.root, rectMake(0, 0, 10, 10));
  // The start, these 4000 children and the identified one make 4002 nodes. A budget of 4000 runs
  // out before the last child, and 4002 is just enough to reach it.
  for (int i = 0; i < 4000; i++) st.view(wide, rectMake(0, 0, 1, 1));
  send(st.view(wide, rectMake(0, 0, 1, 1)), "setAccessibilityIdentifier:", {"last"});
  visited.clear();
  budget = 4000;
  EXPECT_EQ(text(firstIdentifier(wide, 0, visited, budget)), "none");
  visited.clear();
  budget = 4002;
  EXPECT_EQ(text(firstIdentifier(wide, 0, visited, budget)), "last");
}

// Web content: a browser controller, and a web view whose page the reading
// did or did not find.
TEST(FrontNames, WebFronts) {
  sim::registerClass("SFSafariViewController", "UIViewController", "SafariServices");
  sim::Class* web = sim::registerClass("WKWebView", "UIView", "WebKit");
  static const char kScroll = 0;
  // The method returns whatever object was attached under the address of kScroll. That key is
  // static, so its address stays the same for as long as the method is registered.
  web->addMethod("scrollView", "@@:", [](const Id& self, sim::Sel, const sim::Args&) { return self->associated(&kScroll); });
  {
    Stage st;
    Id safari = sim::ui::create("SFSafariViewController");
    send(safari, "setModalPresentationStyle:", {sim::kModalFullScreen});
    present(st.controller, safari);
    // The controller's class alone marks this front as web: no elements are passed in, and the
    // frame is that of the whole screen.
    EXPECT_EQ(text(QBFrontWebJSON(QBFrontNow(), {}, QBFrontJSON(QBFrontNow(), std::nullopt, true))),
              R"({"kind":"dialog","name":"SFSafariViewController","web":true,"frame":[0.0,0.0,390.0,844.0]})");
  }
  Stage st;
  Id page = sim::ui::create("UIViewController");
  send(page, "setModalPresentationStyle:", {sim::kModalFullScreen});
  Id view = st.view(send(page, "view").asObject(), rectMake(0, 100, 390, 600), "WKWebView");
  Id scroll = st.view(view, rectMake(0, 0, 390, 600), "UIScrollView");
  // The scroll view is both a subview and the answer to "scrollView", which ties elements read
  // inside it to this web view.
  view->setAssociated(&kScroll, scroll);
  Id link = st.button(scroll, "Read more", rectMake(20, 20, 200, 40));
  present(st.controller, page);
  QBFront front = QBFrontNow();
  QBJson plain = QBFrontJSON(front, std::nullopt, true);
  // The reading holds the page's scroll view but nothing within it, so the front is marked as web
  // with the web view's frame, starting at y 100.
  EXPECT_EQ(text(QBFrontWebJSON(front, {scroller(scroll, "scroll")}, plain)),
            R"({"kind":"dialog","name":"UIViewController","over":"UIViewController","web":true,"frame":[0.0,100.0,390.0,600.0]})");
  // Once the reading contains an element from inside the page, the front object comes back
  // unchanged.
  EXPECT_EQ(text(QBFrontWebJSON(front, {scroller(scroll, "scroll"), element(link, "read")}, plain)), text(plain));
  EXPECT_EQ(text(QBFrontWebJSON(front, {}, nullptr)), "null");
}

}  // namespace
