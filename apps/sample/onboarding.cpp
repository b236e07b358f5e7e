// The onboarding pager: a page view controller of four pages that the user
// swipes through, the last one with a button that ends it.
#include "sample.h"

namespace sample {

namespace {

// Pages are numbered from 0 to 3. Both the button on the last page and the end of swiping depend
// on this count, and each page needs its own "onboarding.title." text.
constexpr int64_t kPages = 4;

// The number must be stored before the view loads, because loadView reads it to choose the title
// and the button.
Id page(int64_t n) {
  Id vc = sim::ui::create("SampleApp.OnboardingPage");
  setState(vc, "number", n);
  return vc;
}

// A null controller gives -1, which both data source methods below answer with no page.
int64_t numberOf(const Id& vc) { return vc ? state(vc, "number").asInt() : -1; }

}  // namespace

void presentOnboarding(const Id& over) {
  // Style 1 scrolls between pages and orientation 0 is horizontal. Both classes must already be
  // registered by registerOnboarding.
  Id pager = obj(sim::makeObject("SampleApp.OnboardingViewController"), "initWithTransitionStyle:navigationOrientation:options:",
                 {int64_t(1), int64_t(0), Value()});
  // The pager is its own data source: the two methods registered on its class supply the
  // neighbours.
  call(pager, "setDataSource:", {pager});
  // Only the first page is handed over; the others are made anew when the pager asks for them.
  call(pager, "setViewControllers:direction:animated:completion:", {sim::List{page(0)}, int64_t(0), false, Value()});
  // Style 0 is full screen, so no swipe down closes the pager.
  call(pager, "setModalPresentationStyle:", {int64_t(0)});
  call(over, "presentViewController:animated:completion:", {pager, true, Value()});
}

void registerOnboarding() {
  sim::Class* pageClass = sim::registerClass("SampleApp.OnboardingPage", "UIViewController");
  method(pageClass, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    int64_t n = numberOf(self);
    Id title = sim::ui::createView("UILabel", sim::Rect{});
    // Texts count from 1: page 0 shows "onboarding.title.1", page 3 "onboarding.title.4".
    call(title, "setText:", {text(("onboarding.title." + std::to_string(n + 1)).c_str())});
    call(title, "setFont:", {font(28, true)});
    call(title, "setTextAlignment:", {int64_t(1)});
    call(title, "setFrame:", {sim::rectMake(20, 300, 350, 40)});
    sim::ui::add(root, title);
    Id step = sim::ui::createView("UILabel", sim::Rect{});
    call(step, "setText:", {fill(text("onboarding.step"), std::to_string(n + 1))});
    call(step, "setTextAlignment:", {int64_t(1)});
    call(step, "setFrame:", {sim::rectMake(20, 350, 350, 22)});
    sim::ui::add(root, step);
    if (n == kPages - 1) {
      Id done = sim::ui::button(text("onboarding.start"), sim::rectMake(40, 700, 310, 50));
      call(done, "setAccessibilityIdentifier:", {"onboarding.start"});
      // The button sits in this controller's view and holds the action, so a strong reference
      // would keep the page alive in a cycle.
      sim::WeakId weak = self;
      call(done, "addAction:forControlEvents:", {action([weak] {
                                                   Id me = weak.lock();
                                                   Id pager = me ? obj(me, "parentViewController") : nullptr;
                                                   if (pager) call(pager, "dismissViewControllerAnimated:completion:", {true, Value()});
                                                 }),
                                                 sim::kEventTouchUpInside});
      sim::ui::add(root, done);
    }
    call(self, "setView:", {root});
    return {};
  });
  sim::Class* pager = sim::registerClass("SampleApp.OnboardingViewController", "UIPageViewController");
  pager->addProtocol("UIPageViewControllerDataSource");
  method(pager, "pageViewController:viewControllerBeforeViewController:", "@@:@@", [](const Id&, const Args& a) -> Value {
    int64_t n = numberOf(a.at(1).asObject());
    // Page 2 gives a new page 1; page 0 gives nothing, which ends the swipe.
    return n > 0 ? Value(page(n - 1)) : Value();
  });
  method(pager, "pageViewController:viewControllerAfterViewController:", "@@:@@", [](const Id&, const Args& a) -> Value {
    int64_t n = numberOf(a.at(1).asObject());
    // Page 2 gives page 3, while page 3 fails 4 < 4. The n >= 0 test is needed because -1 + 1
    // would pass the second one.
    return n >= 0 && n + 1 < kPages ? Value(page(n + 1)) : Value();
  });
}

}  // namespace sample
