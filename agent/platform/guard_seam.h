// The seam for the guards: loaded-image callbacks, method replacement with
// the call's arguments held opaque, blocks passed as completions, and the
// few toolkit and loader operations the guards make. Nothing here raises;
// absent answers are none, false or zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/object.h"

// --- loaded images ---
// Registers the callback with the loader: it runs at once for every image
// loaded so far and later for each image loaded, possibly on any thread.
void QBOnImageAdded(std::function<void()> callback);
// +[cls instancesRespondToSelector:] (instance) or +[cls respondsToSelector:]
// (class level); false when the class is absent.
bool QBClassHasMethod(const std::string& className, bool classLevel, const std::string& selector);

// --- method replacement ---
// One call's arguments and one call's result, opaque to the agent.
using QBArgs = std::shared_ptr<const void>;
using QBResult = std::shared_ptr<const void>;
using QBPrevious = std::function<QBResult(const QBObj& self, const QBArgs& args)>;
using QBReplacement = std::function<QBResult(const QBObj& self, const QBArgs& args, const QBPrevious& previous)>;
// Replaces the implementation of the method the class (or, class level, its
// metaclass) answers; the replacement gets the previous implementation.
// False, and nothing replaced, when the class does not answer the selector.
bool QBReplaceMethod(const std::string& className, bool classLevel, const std::string& selector,
                     QBReplacement replacement);
QBResult QBNoResult();
bool QBResultBool(const QBResult& result);

// Arguments by index: "" / 0 / none when absent or of another kind.
std::string QBArgString(const QBArgs& args, size_t i);
int64_t QBArgInt(const QBArgs& args, size_t i);
QBObj QBArgObject(const QBArgs& args, size_t i);
QBArgs QBMakeArgs();  // no arguments
// The arguments with argument i replaced: by an object (none for nothing),
// or by a block that runs wrapper with the block call's own arguments.
QBArgs QBArgsWithObject(const QBArgs& args, size_t i, const QBObj& value);
QBArgs QBArgsWithBlock(const QBArgs& args, size_t i, std::function<void(const QBArgs& blockArgs)> wrapper);
// Calls the block at argument i with blockArgs; nothing when it is no block.
void QBCallBlockArg(const QBArgs& args, size_t i, const QBArgs& blockArgs);
// The blocks' arguments for a test: (boolean), (status), (boolean, no error).
QBArgs QBBoolArgs(bool value);
QBArgs QBStatusArgs(int64_t status);
QBArgs QBBoolErrorArgs(bool value);

// --- objects the guards read or make ---
// A class method taking nothing, answering an integer; none when the class
// or the method is absent.
std::optional<int64_t> QBClassIntCall(const std::string& className, const std::string& selector);
// +[NSURL URLWithString:]; none when the text is no URL.
QBObj QBMakeURL(const std::string& text);
// -[UIResponder isFirstResponder], -reloadInputViews.
bool QBIsFirstResponder(const QBObj& responder);
void QBReloadInputViews(const QBObj& responder);
// -inputView, and -setInputView: when the view answers it (false otherwise).
QBObj QBInputView(const QBObj& view);
bool QBCanSetInputView(const QBObj& view);
void QBSetInputView(const QBObj& view, const QBObj& input);
// A new QBEmptyInputView: a plain view with a zero frame whose intrinsic
// content size is zero by zero (its class is made on first use).
QBObj QBMakeEmptyInputView();
// +[UIView setAnimationsEnabled:].
void QBSetViewAnimationsEnabled(bool enabled);
// Observes the app's did-finish-launching notification; the observer runs
// on the main queue.
void QBOnDidFinishLaunching(std::function<void()> observer);
// dlopen (loaded at once) of the library at path, then dlsym of name; none
// when either is not found.
void* QBLibrarySymbol(const std::string& path, const std::string& name);
