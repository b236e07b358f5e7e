// The contact detail screen's notes (a text view the user writes in) and
// its photo strip (a horizontally paging scroll view of five photos).
#include "sample.h"

namespace sample {

namespace {

// Sizes the colour table and drives the loop below. Raising it without adding colours would leave
// null names in the table.
constexpr int kPhotos = 5;
const char* const kPhotoColors[kPhotos] = {"systemBlueColor", "systemGreenColor", "systemRedColor",
                                           "systemGrayColor", "systemBlueColor"};

}  // namespace

// Creates the views with empty frames and stores them on the controller. layoutDetailExtras reads
// them back from there, so this has to run first.
void addDetailExtras(const Id& controller, const Id& root) {
  Id strip = sim::ui::createView("UIScrollView", sim::Rect{});
  call(strip, "setAccessibilityIdentifier:", {"detail.photos"});
  call(strip, "setPagingEnabled:", {true});
  // 2 is UIKit's "never": safe-area insets are not added to the content, so the pages stay aligned
  // with the strip.
  call(strip, "setContentInsetAdjustmentBehavior:", {int64_t(2)});
  call(obj(strip, "layer"), "setCornerRadius:", {12.0});
  for (int i = 0; i < kPhotos; i++) {
    Id photo = sim::ui::createView("UIView", sim::Rect{});
    call(photo, "setBackgroundColor:", {color(kPhotoColors[i])});
    // A plain UIView is not an accessibility element by default, so without this the label and
    // image trait would go unread.
    call(photo, "setIsAccessibilityElement:", {true});
    call(photo, "setAccessibilityLabel:", {fill(text("detail.photo"), std::to_string(i + 1))});
    call(photo, "setAccessibilityTraits:", {sim::kTraitImage});
    sim::ui::add(strip, photo);
  }
  Id notes = sim::ui::createView("UITextView", sim::Rect{});
  call(notes, "setAccessibilityIdentifier:", {"detail.notes"});
  call(notes, "setAccessibilityLabel:", {text("detail.notes")});
  call(notes, "setFont:", {font(15)});
  call(notes, "setBackgroundColor:", {color("secondarySystemBackgroundColor")});
  sim::ui::add(root, strip);
  sim::ui::add(root, notes);
  setState(controller, "photos", strip);
  setState(controller, "notes", notes);
}

void layoutDetailExtras(const Id& controller, double top, double width) {
  Id strip = state(controller, "photos").asObject(), notes = state(controller, "notes").asObject();
  // Layout can come before the extras exist, and then there is nothing to place.
  if (!strip || !notes) return;
  constexpr double kStrip = 80, kNotes = 60, kGap = 12;
  call(strip, "setFrame:", {sim::rectMake(16, top, width, kStrip)});
  std::vector<Id> photos = call(strip, "subviews").asObjects();
  // Paging stops at multiples of the strip's width, so each photo is exactly that wide. At 358,
  // the third photo starts at 716 and five photos make the content 1790 wide.
  for (size_t i = 0; i < photos.size(); i++) call(photos[i], "setFrame:", {sim::rectMake(double(i) * width, 0, width, kStrip)});
  call(strip, "setContentSize:", {sim::Size{width * double(photos.size()), kStrip}});
  // With top at 100, the notes start at 100 + 80 + 12 = 192 and end at 252.
  call(notes, "setFrame:", {sim::rectMake(16, top + kStrip + kGap, width, kNotes)});
}

}  // namespace sample
