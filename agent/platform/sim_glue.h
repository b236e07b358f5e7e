// Seam-internal glue between the agent's opaque handles and the stand-in's
// objects. Included only by agent/platform/*.cpp.
#pragma once

#include <string>
#include <vector>

#include "platform/object.h"
#include "sim/runtime.h"

namespace qbsim {

inline sim::Id id(const QBObj& o) { return std::static_pointer_cast<sim::Object>(o); }
inline QBObj obj(const sim::Value& v) { return v.asObject(); }
inline std::vector<QBObj> objs(const sim::Value& v) {
  std::vector<QBObj> out;
  for (const sim::Value& e : v.asList())
    if (auto o = e.asObject()) out.push_back(std::move(o));
  return out;
}

inline sim::Rect rect(const QBRect& r) { return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}}; }
inline QBRect rect(const sim::Rect& r) { return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}}; }

// Sends only when the receiver answers the selector; none otherwise. An
// exception raised by the implementation goes through to the caller.
inline sim::Value ask(const sim::Id& receiver, const char* selector, const sim::Args& args = {}) {
  if (!receiver) return {};
  // One lookup answers both whether it responds and what to call.
  sim::Sel s = sim::sel(selector);
  const sim::Method* m = receiver->isa()->find(s);
  if (!m) return {};
  return m->imp(receiver, s, args);
}
inline sim::Value ask(const QBObj& receiver, const char* selector, const sim::Args& args = {}) {
  return ask(id(receiver), selector, args);
}

// The class object of a class looked up by name; none when it is absent.
inline sim::Id classObject(const std::string& name) {
  sim::Class* c = sim::classNamed(name);
  return c ? sim::classObject(c) : nullptr;
}

}  // namespace qbsim
