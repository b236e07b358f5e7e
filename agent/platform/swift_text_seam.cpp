/*
 * Builds fonts, paragraph styles and attributed strings by sending selectors to runtime objects. A
 * styled text starts empty or from plain characters, then grows by appended runs or gets
 * attributes over a range; both use the same mapping from run fields to attribute keys.
 */
#include "platform/swift_text_seam.h"

#include "platform/sim_glue.h"
#include "sim/runtime.h"

using qbsim::ask;
using qbsim::id;
using qbsim::obj;

namespace {

// Unset fields get no key, so QBStyledSet leaves those attributes of the text as they were.
sim::Dict attributes(const QBRunAttributes& r) {
  sim::Dict d;
  if (r.font) d["NSFont"] = id(r.font);
  if (r.foreground) d["NSColor"] = id(r.foreground);
  if (r.background) d["NSBackgroundColor"] = id(r.background);
  if (r.paragraph) d["NSParagraphStyle"] = id(r.paragraph);
  // The test is on presence, not value, so a kern of 0 is still written.
  if (r.kern) d["NSKern"] = *r.kern;
  if (r.tracking) d["CTTracking"] = *r.tracking;
  return d;
}

}  // namespace

QBObj QBFontNamed(const std::string& name, double size) {
  return obj(ask(qbsim::classObject("UIFont"), "fontWithName:size:", {name, size}));
}

QBObj QBFontForDescriptor(const std::string& name, const std::string& style, double size) {
  // Written as a negation so that NaN is turned down along with zero and negative sizes.
  if (!(size > 0)) return nullptr;
  if (!name.empty()) return QBFontNamed(name, size);
  if (style.empty()) return nullptr;
  // The preferred font comes at the system's size for the style, so it only picks the face;
  // fontWithSize: then applies the requested size.
  QBObj f = obj(ask(qbsim::classObject("UIFont"), "preferredFontForTextStyle:", {style}));
  return f ? obj(ask(f, "fontWithSize:", {size})) : nullptr;
}

std::string QBFontName(const QBObj& f) {
  sim::Value v = ask(f, "fontName");
  return v.isString() ? v.asString() : std::string();
}

QBObj QBMakeParagraphStyle(const QBParagraphAttributes& s) {
  sim::Id p = sim::makeObject("NSMutableParagraphStyle");
  ask(p, "setLineSpacing:", {s.lineSpacing});
  ask(p, "setLineHeightMultiple:", {s.lineHeightMultiple});
  ask(p, "setMinimumLineHeight:", {s.minLineHeight});
  ask(p, "setMaximumLineHeight:", {s.maxLineHeight});
  if (s.alignment) ask(p, "setAlignment:", {*s.alignment});
  return p;
}

QBObj QBNewStyledText() { return obj(ask(sim::makeObject("NSMutableAttributedString"), "initWithString:", {""})); }

void QBStyledAppend(const QBObj& text, const std::string& chars, const QBRunAttributes& run) {
  if (!text) return;
  // The run is first built as a separate string, so its attributes cover exactly the new
  // characters and nothing carries over from the end of text.
  sim::Id part =
      ask(sim::makeObject("NSAttributedString"), "initWithString:attributes:", {chars, attributes(run)}).asObject();
  if (part) ask(text, "appendAttributedString:", {part});
}

void QBStyledSet(const QBObj& text, int64_t location, int64_t length, const QBRunAttributes& run) {
  // Only empty and negative lengths are dropped here; the caller keeps the range inside the text.
  // In a text of length 5, location 3 allows a length of at most 2.
  if (!text || length <= 0) return;
  for (const auto& [key, value] : attributes(run))
    ask(text, "addAttribute:value:range:", {key, value, sim::List{location, length}});
}

int64_t QBStyledLength(const QBObj& text) { return ask(text, "length").asInt(); }

std::string QBStyledString(const QBObj& text) {
  sim::Value v = ask(text, "string");
  return v.isString() ? v.asString() : std::string();
}

QBObj QBStyledFromString(const std::string& chars) {
  return obj(ask(sim::makeObject("NSMutableAttributedString"), "initWithString:", {chars}));
}
