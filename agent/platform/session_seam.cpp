/*
 * Swaps class methods that make sessions and configurations, and reads or writes configuration
 * properties by selector. Each replacement hands the caller's function a callable that runs the
 * displaced implementation, so that function decides whether, when and with what arguments the
 * earlier one runs.
 */
#include "platform/session_seam.h"

#include "platform/sim_glue.h"
#include "sim/runtime.h"

using qbsim::ask;
using qbsim::classObject;
using qbsim::id;

namespace {

// Class methods live on the metaclass, so looking up or replacing a + method has to go through it.
sim::Class* metaOf(const char* className) {
  sim::Class* c = sim::classNamed(className);
  return c ? c->metaclass() : nullptr;
}

}  // namespace

bool QBReplaceConfigurationMaker(const std::string& selector,
                                 std::function<QBObj(const QBConfigurationMaker& previous)> replacement) {
  sim::Class* meta = metaOf("NSURLSessionConfiguration");
  if (!meta || !meta->lookup(sim::sel(selector))) return false;
  // The displaced implementation is known only once replaceMethod returns, yet the new method
  // needs it. Both share this heap slot, which the closure keeps alive and which is filled below.
  auto previous = std::make_shared<sim::Imp>();
  auto made = meta->replaceMethod(selector, [previous, replacement](const sim::Id& self, sim::Sel cmd, const sim::Args& a) {
    // Captures self, cmd and a by reference, so the callable is valid only during this call;
    // replacement must not keep it.
    QBConfigurationMaker call = [&]() -> QBObj { return qbsim::obj((*previous)(self, cmd, a)); };
    return sim::Value(qbsim::id(replacement(call)));
  });
  if (!made) return false;
  *previous = std::move(*made);
  return true;
}

bool QBReplaceSessionMaker(
    std::function<QBObj(const QBObj&, const QBObj&, const QBObj&, const QBSessionMaker& previous)> replacement) {
  const char* selector = "sessionWithConfiguration:delegate:delegateQueue:";
  sim::Class* meta = metaOf("NSURLSession");
  if (!meta || !meta->lookup(sim::sel(selector))) return false;
  auto previous = std::make_shared<sim::Imp>();
  auto made = meta->replaceMethod(selector, [previous, replacement](const sim::Id& self, sim::Sel cmd, const sim::Args& a) {
    // Missing arguments read as none instead of indexing past the end of a.
    auto at = [&](size_t i) { return i < a.size() ? qbsim::obj(a[i]) : QBObj(); };
    QBSessionMaker call = [&](const QBObj& c, const QBObj& d, const QBObj& q) -> QBObj {
      // self and cmd stay those of the running call, while the three arguments are whatever
      // replacement passes, so it can substitute any of them.
      return qbsim::obj((*previous)(self, cmd, sim::Args{id(c), id(d), id(q)}));
    };
    return sim::Value(qbsim::id(replacement(at(0), at(1), at(2), call)));
  });
  if (!made) return false;
  *previous = std::move(*made);
  return true;
}

std::vector<std::string> QBConfigurationProtocolClasses(const QBObj& configuration) {
  std::vector<std::string> names;
  for (const sim::Value& v : ask(configuration, "protocolClasses").asList()) {
    // Entries that are not class objects are skipped, so the result can be shorter than the list.
    auto c = std::dynamic_pointer_cast<sim::ClassObject>(v.asObject());
    if (c && c->cls) names.push_back(c->cls->name());
  }
  return names;
}

void QBConfigurationSetProtocolClasses(const QBObj& configuration, const std::vector<std::string>& names) {
  sim::List list;
  for (const std::string& n : names)
    if (sim::Class* c = sim::classNamed(n)) list.push_back(sim::classObject(c));
  // Sent even when no name was found: an empty list then takes the place of the previous classes.
  ask(configuration, "setProtocolClasses:", {list});
}

std::optional<std::string> QBConfigurationIdentifier(const QBObj& configuration) {
  sim::Value v = ask(configuration, "identifier");
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

QBObj QBConfigurationCopy(const QBObj& configuration) {
  if (!sim::isKindOf(id(configuration), "NSURLSessionConfiguration")) return nullptr;
  return qbsim::obj(ask(configuration, "copy"));
}

QBObj QBSessionConfiguration(const QBObj& session) { return qbsim::obj(ask(session, "configuration")); }
