// The contact detail's designed card: a rounded card with a fill and a
// stroke, a wide-gamut accent strip, a tracked label in a custom font, a
// title that wraps to two lines and a semi-transparent badge. Laid out from
// its own bounds.
#include "sample.h"
#include "sim/loop.h"

namespace sample {

namespace {

using sim::Rect;
using sim::rectMake;

// Components run from 0 to 1, and leaving out the alpha gives an opaque colour.
Id rgb(double r, double g, double b, double a = 1) {
  return obj(classNamed("UIColor"), "colorWithRed:green:blue:alpha:", {r, g, b, a});
}
// Takes Display P3 components, which can name reds and oranges more vivid than sRGB holds. The
// same numbers passed to rgb() would give a duller colour.
Id p3(double r, double g, double b) {
  return obj(classNamed("UIColor"), "colorWithDisplayP3Red:green:blue:alpha:", {r, g, b, 1.0});
}

// The label starts with an empty frame because layoutSubviews places it later. It finds the label
// by the key stored here on the parent, so the two must use the same key.
Id styledLabel(const Id& parent, const char* key, Id text, int64_t lines) {
  Id l = sim::ui::createView("UILabel", Rect{});
  call(l, "setAttributedText:", {text});
  call(l, "setNumberOfLines:", {lines});
  sim::ui::add(parent, l);
  setState(parent, key, l);
  return l;
}

Id attributed(const std::string& s, sim::Dict attrs) {
  return obj(sim::makeObject("NSAttributedString"), "initWithString:attributes:", {s, std::move(attrs)});
}

}  // namespace

// Builds the card and its subviews without placing them. An index outside the contact list gives
// an empty name, so the headline is filled with nothing and the card still appears.
Id makeDesignCard(int64_t index) {
  const auto& all = contacts();
  std::string name = index >= 0 && size_t(index) < all.size() ? all[size_t(index)].name : std::string();
  Id card = sim::ui::create("SampleApp.DesignCardView");
  call(card, "setAccessibilityIdentifier:", {"detail.designCard"});
  call(card, "setBackgroundColor:", {rgb(0.99, 0.97, 0.94)});
  Id layer = obj(card, "layer");
  call(layer, "setCornerRadius:", {16.0});
  call(layer, "setBorderWidth:", {1.0});
  // A layer takes a Core Graphics colour, so the UIColor is converted first.
  call(layer, "setBorderColor:", {obj(rgb(0.86, 0.82, 0.76), "CGColor")});
  // The accent strip sits flush with the left edge. Without clipping, its square corners would
  // stick out past the card's rounded ones.
  call(card, "setClipsToBounds:", {true});

  Id accent = sim::ui::createView("UIView", Rect{});
  call(accent, "setBackgroundColor:", {p3(1.0, 0.3, 0.1)});
  call(accent, "setAccessibilityIdentifier:", {"detail.accent"});
  sim::ui::add(card, accent);
  setState(card, "accent", accent);

  Id serif = obj(classNamed("UIFont"), "fontWithName:size:", {"DejaVuSerif", 12.0});
  styledLabel(card, "eyebrow",
              attributed(text("detail.member"), {{"NSFont", serif}, {"NSKern", 2.0}, {"NSColor", p3(0.8, 0.25, 0.1)}}), 1);
  Id titleFont = obj(classNamed("UIFont"), "systemFontOfSize:weight:", {20.0, 0.3});
  styledLabel(card, "title", attributed(fill(text("detail.headline"), name), {{"NSFont", titleFont}}), 2);

  Id badge = sim::ui::createView("UIView", Rect{});
  call(badge, "setBackgroundColor:", {color("systemBlueColor")});
  // A view's alpha also applies to its subviews, so the white badge text is drawn at 70% too.
  call(badge, "setAlpha:", {0.7});
  // Half of the badge's 24-point height, which makes its ends full half circles.
  call(obj(badge, "layer"), "setCornerRadius:", {12.0});
  call(badge, "setAccessibilityIdentifier:", {"detail.badge"});
  Id badgeText = sim::ui::createView("UILabel", Rect{});
  call(badgeText, "setText:", {text("detail.badge")});
  call(badgeText, "setFont:", {font(13, true)});
  call(badgeText, "setTextColor:", {color("whiteColor")});
  sim::ui::add(badge, badgeText);
  sim::ui::add(card, badge);
  setState(card, "badge", badge);
  setState(card, "badgeText", badgeText);
  return card;
}

// Can be called on each layout pass: the card is added only when it isn't already in this root,
// and a null card is ignored.
void placeDesignCard(const Id& root, const Id& card, const Rect& frame) {
  if (!card) return;
  if (obj(card, "superview") != root) sim::ui::add(root, card);
  call(card, "setFrame:", {frame});
}

// The push waits for a later turn of the main loop. The tabs are held weakly meanwhile, so nothing
// happens if they are gone by then or have no selected controller.
void openDesignedDetail(const Id& tabs) {
  sim::WeakId weak = tabs;
  sim::postAfter(0, [weak] {
    Id t = weak.lock();
    Id nav = t ? obj(t, "selectedViewController") : nullptr;
    if (!nav) return;
    Id detail = sim::ui::create("SampleApp.ContactDetailViewController");
    setState(detail, "index", int64_t(0));
    call(nav, "pushViewController:animated:", {detail, false});
  });
}

void registerDesignCard() {
  sim::Class* card = sim::registerClass("SampleApp.DesignCardView", "UIView");
  // Positions derive from the card's width. At 358, the eyebrow spans 22 to 260 and the badge 276
  // to 342, which leaves 16 points between them and 16 to the right edge.
  method(card, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Rect b = call(self, "bounds").asRect();
    double w = b.size.width;
    call(state(self, "accent").asObject(), "setFrame:", {rectMake(0, 0, 6, b.size.height)});
    call(state(self, "eyebrow").asObject(), "setFrame:", {rectMake(22, 18, w - 120, 18)});
    call(state(self, "title").asObject(), "setFrame:", {rectMake(22, 44, w - 44, 56)});
    call(state(self, "badge").asObject(), "setFrame:", {rectMake(w - 82, 14, 66, 24)});
    // In the badge's own coordinates: 12 + 42 + 12 fills its width of 66, and 2 + 20 + 2 its
    // height of 24.
    call(state(self, "badgeText").asObject(), "setFrame:", {rectMake(12, 2, 42, 20)});
    return {};
  });
}

}  // namespace sample
