// The seam for typing: the first responder and the platform's text-input
// interface of fields and text views. Main thread; every function answers
// none or false (and does nothing) when the object is none or does not
// answer the operation. An exception raised by the app's own editing
// callbacks goes through to the caller, which runs these in QBAppCall.
#pragma once

#include <optional>
#include <string>

#include "platform/object.h"

// Conforms to the platform's text-input protocol (UITextInput).
bool QBIsTextInput(const QBObj& object);
// -becomeFirstResponder: whether it took the focus.
bool QBBecomeFirstResponder(const QBObj& responder);
// -resignFirstResponder: whether it gave the focus up (a field's delegate
// may keep it). Giving it up sends the keyboard's will-hide and did-hide
// notifications once no other input has taken the focus.
bool QBResignFirstResponder(const QBObj& responder);
// The range from -beginningOfDocument to -endOfDocument; none when the input
// gives no positions or no range for them.
QBObj QBDocumentRange(const QBObj& input);
// -textInRange: of the range; none when the input gives no text for it.
std::optional<std::string> QBTextInRange(const QBObj& input, const QBObj& range);
// -[UITextRange isEmpty]; true for none.
bool QBTextRangeIsEmpty(const QBObj& range);
// -setSelectedTextRange:.
void QBSetSelectedTextRange(const QBObj& input, const QBObj& range);
// -insertText: (replaces the selection, as a keyboard's typing does).
void QBInsertText(const QBObj& input, const std::string& text);
// -deleteBackward.
void QBDeleteBackward(const QBObj& input);
