// Compose content in front: a Compose hosting controller's view covering the
// screen or part of it, and a Compose dialog drawn in a scene layer view,
// described by the app's own Compose reader.
#include <gtest/gtest.h>

#include "front/front.h"
#include "front/names.h"
#include "screen/affordances.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

std::string gLayer;  // what the app's reader answers for its Compose layer

// The classes of an app built with Compose, and its reader class. The agent
// looks the reader up once, so they are registered before any test runs.
class ComposeApp : public ::testing::Environment {
 public:
  void SetUp() override {
    sim::registerClass("ComposeHostingViewController", "UIViewController", "ComposeTests");
    sim::registerClass("androidx.compose.ui.scene.UIKitComposeSceneLayerView", "UIView", "ComposeTests");
    sim::Class* reader = sim::registerClass("ComposeTests.AppQbxKt", "NSObject", "ComposeTests");
    reader->metaclass()->addMethod("qbx", "@@:", [](const Id&, sim::Sel, const sim::Args&) -> sim::Value { return "{}"; });
    reader->metaclass()->addMethod("qbz", "@@:", [](const Id&, sim::Sel, const sim::Args&) -> sim::Value { return gLayer; });
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ComposeApp);

// A stage whose key window shows a Compose hosting controller.
struct ComposeStage : Stage {
  Id host;
  ComposeStage() {
    Id vc = sim::ui::create("ComposeHostingViewController");
    send(window, "setRootViewController:", {vc});
    host = send(vc, "view").asObject();
    sim::ui::layoutNow();
  }
};

TEST(Compose, HostsAndCover) {
  ComposeStage st;
  EXPECT_TRUE(QBIsComposeHost(st.host));
  EXPECT_FALSE(QBIsComposeHost(st.root)) << "the stage's first controller is no Compose host";
  EXPECT_FALSE(QBIsComposeHost(st.view(st.host, rectMake(0, 0, 10, 10))));

  auto inside = element(st.button(st.host, "Drawn by Compose", rectMake(20, 100, 200, 40)), "inside");
  auto s = screenOf(st.window, {inside});
  std::optional<QBJson> f = QBComposeFront(*s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->dump(), R"({"cover":"screen","areas":[[0.0,0.0,390.0,844.0]]})");

  // A UIKit button of the window beside the Compose content, on screen.
  auto beside = element(st.button(st.window, "UIKit", rectMake(20, 700, 200, 40)), "beside");
  auto off = element(st.button(st.window, "Off screen", rectMake(20, 900, 200, 40)), "off");
  s = screenOf(st.window, {inside, beside, off});
  EXPECT_EQ((*QBComposeFront(*s))["cover"], "part");
  QBJson reply = QBAffordancesFor(QBFrontNow(), *s, false, true);
  EXPECT_EQ(reply["compose"], (QBJson{{"cover", "part"}}));
}

TEST(Compose, NoHostNoComposeKey) {
  Stage st;
  auto b = element(st.button(st.root, "Plain", rectMake(20, 100, 200, 40)), "plain");
  auto s = screenOf(st.window, {b});
  EXPECT_FALSE(QBComposeFront(*s));
  EXPECT_FALSE(QBAffordancesFor(QBFrontNow(), *s, false, true).contains("compose"));
}

TEST(Compose, LayerFront) {
  ComposeStage st;
  Id layer = st.view(st.view(st.host, rectMake(0, 0, 390, 844)), rectMake(0, 400, 390, 444),
                     "androidx.compose.ui.scene.UIKitComposeSceneLayerView");
  gLayer = R"({"k":"sheet","n":" Pay \n"})";
  EXPECT_EQ(QBFrontJSON(QBFrontNow(), std::nullopt, false).dump(), R"({"kind":"sheet","name":"Pay","settled":false})");
  gLayer = R"({"k":"toast","n":"Pay"})";
  EXPECT_EQ(QBFrontJSON(QBFrontNow(), std::nullopt, true), nullptr) << "not a kind of Compose layer";
  gLayer = R"({"k":"dialog"})";
  send(layer, "setHidden:", {true});
  EXPECT_EQ(QBFrontJSON(QBFrontNow(), std::nullopt, true), nullptr) << "a hidden layer view is not shown";
  send(layer, "setHidden:", {false});
  EXPECT_EQ(QBFrontJSON(QBFrontNow(), std::nullopt, true).dump(), R"({"kind":"dialog"})");
}

}  // namespace
