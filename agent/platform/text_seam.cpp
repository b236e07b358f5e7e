#include "platform/text_seam.h"

#include "platform/sim_glue.h"

using qbsim::ask;
using qbsim::id;

bool QBIsTextInput(const QBObj& o) { return o && sim::conformsTo(id(o), "UITextInput"); }

bool QBBecomeFirstResponder(const QBObj& r) { return ask(r, "becomeFirstResponder").asBool(); }

bool QBResignFirstResponder(const QBObj& r) { return ask(r, "resignFirstResponder").asBool(); }

QBObj QBDocumentRange(const QBObj& input) {
  sim::Id from = ask(input, "beginningOfDocument").asObject(), to = ask(input, "endOfDocument").asObject();
  // Both ends must exist before the range message is sent, since it takes two real positions.
  if (!from || !to) return nullptr;
  return ask(input, "textRangeFromPosition:toPosition:", {from, to}).asObject();
}

std::optional<std::string> QBTextInRange(const QBObj& input, const QBObj& range) {
  if (!range) return std::nullopt;
  sim::Value text = ask(input, "textInRange:", {id(range)});
  if (!std::holds_alternative<std::string>(text.v)) return std::nullopt;
  return text.asString();
}

bool QBTextRangeIsEmpty(const QBObj& range) { return !range || ask(range, "isEmpty").asBool(); }

void QBSetSelectedTextRange(const QBObj& input, const QBObj& range) {
  ask(input, "setSelectedTextRange:", {id(range)});
}

void QBInsertText(const QBObj& input, const std::string& text) { ask(input, "insertText:", {text}); }

void QBDeleteBackward(const QBObj& input) { ask(input, "deleteBackward"); }
