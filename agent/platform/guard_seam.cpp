/*
 * Replaces methods in the runtime and lets a replacement read, change and forward a call without
 * seeing the runtime's types. Argument lists and results travel in opaque shared boxes: wrap and
 * result make them, argsOf and valueOf open them, and a null box reads as an empty list or value.
 * Boxes are constant, so the functions that change an argument copy the list, edit the copy and
 * box it again. A call runs from the closure in QBReplaceMethod to the replacement, which may go
 * on to the previous implementation.
 */
#include "platform/guard_seam.h"

#include <mutex>

#include "sim/app.h"
#include "sim/frameworks.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"

#include "platform/sim_glue.h"

using qbsim::ask;

namespace {

// The reference points into the box, or to a shared empty list for null, so use it only while args
// is held. Pass only boxes made by wrap: QBResult is the same C++ type, and the compiler will not
// notice a mix-up.
const sim::Args& argsOf(const QBArgs& args) {
  static const sim::Args none;
  return args ? *static_cast<const sim::Args*>(args.get()) : none;
}
QBArgs wrap(sim::Args args) { return std::make_shared<const sim::Args>(std::move(args)); }
const sim::Value& valueOf(const QBResult& r) {
  static const sim::Value none;
  return r ? *static_cast<const sim::Value*>(r.get()) : none;
}
QBResult result(sim::Value v) { return std::make_shared<const sim::Value>(std::move(v)); }

sim::Class* classFor(const std::string& name, bool classLevel) {
  sim::Class* c = sim::classNamed(name);
  if (!c) return nullptr;
  // Class methods live on the metaclass, so a class-level request must look up and replace there.
  return classLevel ? c->metaclass() : c;
}

}  // namespace

void QBOnImageAdded(std::function<void()> callback) {
  // The callback is not told which image was loaded and can run many times, so it has to find out
  // for itself what changed and tolerate repeats.
  sim::onAddImage([callback](const sim::Image&) { callback(); });
}

bool QBClassHasMethod(const std::string& className, bool classLevel, const std::string& selector) {
  sim::Class* c = classFor(className, classLevel);
  return c && c->lookup(sim::sel(selector));
}

bool QBReplaceMethod(const std::string& className, bool classLevel, const std::string& selector,
                     QBReplacement replacement) {
  sim::Class* c = classFor(className, classLevel);
  // Tested before replaceMethod, so a failed request leaves the class untouched.
  if (!c || !c->lookup(sim::sel(selector))) return false;
  // The previous implementation is filled in once replaceMethod answers it.
  auto previous = std::make_shared<sim::Imp>();
  std::optional<sim::Imp> old = c->replaceMethod(
      selector, [replacement, previous](const sim::Id& self, sim::Sel cmd, const sim::Args& args) -> sim::Value {
        // The closure shares the previous pointer and so sees the implementation stored after
        // replaceMethod returns. The selector stays that of the current call, but the receiver and
        // arguments are the replacement's choice, which is how changed arguments get forwarded.
        QBPrevious call = [previous, cmd](const QBObj& me, const QBArgs& a) -> QBResult {
          return result((*previous)(qbsim::id(me), cmd, argsOf(a)));
        };
        return valueOf(replacement(self, wrap(args), call));
      });
  if (!old) return false;
  *previous = std::move(*old);
  return true;
}

QBResult QBNoResult() { return nullptr; }
bool QBResultBool(const QBResult& r) { return valueOf(r).asBool(); }

std::string QBArgString(const QBArgs& args, size_t i) {
  const sim::Args& a = argsOf(args);
  return i < a.size() && a[i].isString() ? a[i].asString() : std::string();
}
int64_t QBArgInt(const QBArgs& args, size_t i) {
  const sim::Args& a = argsOf(args);
  return i < a.size() ? a[i].asInt() : 0;
}
QBObj QBArgObject(const QBArgs& args, size_t i) {
  const sim::Args& a = argsOf(args);
  return i < a.size() ? qbsim::obj(a[i]) : nullptr;
}
QBArgs QBMakeArgs() { return wrap({}); }

QBArgs QBArgsWithObject(const QBArgs& args, size_t i, const QBObj& value) {
  sim::Args a = argsOf(args);
  // Grows the copy when i is past its end, leaving empty values in between: with one argument and
  // i = 3 the size becomes 4, and entries 1 and 2 are empty.
  if (a.size() <= i) a.resize(i + 1);
  a[i] = value ? sim::Value(qbsim::id(value)) : sim::Value();
  return wrap(std::move(a));
}

QBArgs QBArgsWithBlock(const QBArgs& args, size_t i, std::function<void(const QBArgs&)> wrapper) {
  sim::Args a = argsOf(args);
  if (a.size() <= i) a.resize(i + 1);
  // The new block answers an empty value and does not call the one it displaces. The wrapper must
  // do that where it is wanted, for example with QBCallBlockArg on the original arguments.
  a[i] = sim::Block([wrapper](const sim::Args& blockArgs) -> sim::Value {
    wrapper(wrap(blockArgs));
    return {};
  });
  return wrap(std::move(a));
}

void QBCallBlockArg(const QBArgs& args, size_t i, const QBArgs& blockArgs) {
  const sim::Args& a = argsOf(args);
  if (i >= a.size()) return;
  const sim::Block* b = a[i].asBlock();
  // The pointer is null when the argument is no block, and the second test rules out a block with
  // nothing to call.
  if (b && *b) (*b)(argsOf(blockArgs));
}

QBArgs QBBoolArgs(bool value) { return wrap({value}); }
QBArgs QBStatusArgs(int64_t status) { return wrap({status}); }
QBArgs QBBoolErrorArgs(bool value) { return wrap({value, sim::Value()}); }

std::optional<int64_t> QBClassIntCall(const std::string& className, const std::string& selector) {
  sim::Id c = qbsim::classObject(className);
  if (!c || !sim::respondsTo(c, selector)) return std::nullopt;
  return sim::send(c, selector).asInt();
}

QBObj QBMakeURL(const std::string& text) {
  return qbsim::obj(ask(qbsim::classObject("NSURL"), "URLWithString:", {text}));
}

bool QBIsFirstResponder(const QBObj& responder) { return ask(responder, "isFirstResponder").asBool(); }
void QBReloadInputViews(const QBObj& responder) { ask(responder, "reloadInputViews"); }
QBObj QBInputView(const QBObj& view) { return qbsim::obj(ask(view, "inputView")); }
bool QBCanSetInputView(const QBObj& view) { return view && sim::respondsTo(qbsim::id(view), "setInputView:"); }
void QBSetInputView(const QBObj& view, const QBObj& input) {
  // A null input is sent as nil, which in UIKit brings back the system keyboard. While the view is
  // first responder, the change shows only after QBReloadInputViews.
  ask(view, "setInputView:", {input ? sim::Value(qbsim::id(input)) : sim::Value()});
}

QBObj QBMakeEmptyInputView() {
  static std::once_flag once;
  // The class is registered once even if first calls overlap, and its size method is in place
  // before createView makes an instance.
  std::call_once(once, [] {
    sim::Class* c = sim::registerClass("QBEmptyInputView", "UIView", "QuobelAgent");
    c->addMethod("intrinsicContentSize", "{CGSize=dd}@:",
                 [](const sim::Id&, sim::Sel, const sim::Args&) -> sim::Value { return sim::Size{0, 0}; });
  });
  return sim::ui::createView("QBEmptyInputView", sim::Rect{});
}

void QBSetViewAnimationsEnabled(bool enabled) { ask(qbsim::classObject("UIView"), "setAnimationsEnabled:", {enabled}); }

void QBOnDidFinishLaunching(std::function<void()> observer) {
  sim::observe(sim::kDidFinishLaunching, [observer](const std::string&, const sim::Id&, const sim::Dict&) {
    // On the main thread the observer runs inside the notification; from another thread it is
    // posted and runs later.
    if (sim::isMainThread())
      observer();
    else
      sim::post(observer);
  });
}

void* QBLibrarySymbol(const std::string& path, const std::string& name) {
  // Opening comes first so that the library's symbols are loaded before the lookup, which goes by
  // name alone.
  if (!sim::openLibrary(path)) return nullptr;
  return sim::lookupSymbol(name);
}
