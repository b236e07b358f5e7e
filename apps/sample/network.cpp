// The network screen. It will show data loaded from SAMPLE_BASE_URL once the
// app's URL loading is built; until then it says where it would load from.
#include "sample.h"
#include "sim/process.h"

namespace sample {

void registerNetwork() {
  sim::Class* network = sim::registerClass("SampleApp.NetworkViewController", "UIViewController");
  method(network, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    Id status = sim::ui::createView("UILabel", sim::Rect{});
    call(status, "setNumberOfLines:", {int64_t(0)});
    call(status, "setTextAlignment:", {int64_t(1)});
    call(status, "setAccessibilityIdentifier:", {"network.status"});
    sim::ui::add(root, status);
    setState(self, "status", status);
    call(self, "setView:", {root});
    return {};
  });
  method(network, "viewDidLoad", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.NetworkViewController", "viewDidLoad");
    call(self, "setTitle:", {text("network.title")});
    auto url = sim::environment("SAMPLE_BASE_URL");
    std::string message = url && !url->empty() ? fill(text("network.stub"), *url) : text("network.nourl");
    call(state(self, "status").asObject(), "setText:", {message});
    return {};
  });
  method(network, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Id v = obj(self, "view");
    sim::Rect b = call(v, "bounds").asRect();
    double top = call(v, "safeAreaInsets").asInsets().top;
    call(state(self, "status").asObject(), "setFrame:", {sim::rectMake(20, top + 40, b.size.width - 40, 60)});
    return {};
  });
}

}  // namespace sample
