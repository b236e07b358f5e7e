/*
 * Translates between opaque handles and the runtime's reflection values: arguments go in through
 * value, results come out through handle, and none stays none both ways. The remaining calls work
 * on raw addresses, symbol names and class names, and need no such translation.
 */
#include "platform/swift_seam.h"

#include "platform/sim_glue.h"
#include "sim/swift.h"

namespace {

namespace sw = sim::swift;

QBAny handle(const sw::Any& v) { return v ? QBAny(v.shared()) : QBAny(); }
// QBAny has lost its static type, so this cast is valid only for handles that came from handle();
// any other pointer would be misread as a Node.
sw::Any value(const QBAny& h) { return h ? sw::Any(std::static_pointer_cast<const sw::Node>(h)) : sw::Any(); }

}  // namespace

QBAny QBAnyOfObject(const QBObj& object) { return handle(sw::object(qbsim::id(object))); }

QBDisplayStyle QBMirrorStyle(const QBAny& v) {
  // There is no default case, so a style added to the runtime needs its own case here or it falls
  // through to none below.
  switch (sw::styleOf(value(v))) {
    case sw::Style::none: return QBDisplayStyle::none;
    case sw::Style::structure: return QBDisplayStyle::structure;
    case sw::Style::classInstance: return QBDisplayStyle::classInstance;
    case sw::Style::enumeration: return QBDisplayStyle::enumeration;
    case sw::Style::optional: return QBDisplayStyle::optional;
    case sw::Style::tuple: return QBDisplayStyle::tuple;
    case sw::Style::collection: return QBDisplayStyle::collection;
    case sw::Style::dictionary: return QBDisplayStyle::dictionary;
    case sw::Style::set: return QBDisplayStyle::set;
  }
  return QBDisplayStyle::none;
}

std::optional<std::vector<QBChild>> QBMirrorChildren(const QBAny& h, size_t level, size_t max) {
  sw::Any v = value(h);
  // Levels count from 0: a value with 2 levels answers for 0 and 1 and gives none from 2 on. A
  // level that exists but has no children gives an empty vector, which callers can tell from none.
  if (level >= sw::levelsOf(v)) return std::nullopt;
  std::vector<QBChild> out;
  for (const sw::Child& c : sw::childrenAt(v, level, max)) out.push_back({c.label, handle(c.value)});
  return out;
}

const void* QBTypeOfValue(const QBAny& v) { return sw::typeOf(value(v)); }
std::string QBTypeName(const void* type) { return sw::typeName(type); }
std::string QBDescribe(const QBAny& v) { return sw::describe(value(v)); }
std::optional<std::string> QBAnyString(const QBAny& v) { return sw::asString(value(v)); }
std::optional<int64_t> QBAnyInt(const QBAny& v) { return sw::asInt(value(v)); }
const void* QBAnyMetatype(const QBAny& v) { return sw::asMetatype(value(v)); }
std::optional<std::string> QBAnyURL(const QBAny& v) { return sw::asURL(value(v)); }
QBAny QBAnyHashableBase(const QBAny& v) { return handle(sw::hashableBase(value(v))); }
const void* QBInstanceAddress(const QBAny& v) { return sw::instanceAddress(value(v)); }

QBObj QBAnyObject(const QBAny& h) {
  sw::Any v = value(h);
  if (sim::Id o = sw::asObject(v)) return o;
  // The aliasing constructor shares ownership of i but points at its memory, so the handle's
  // address is the instance's and the instance lives as long as the handle.
  if (std::shared_ptr<sw::Instance> i = sw::asInstance(v)) return QBObj(i, i->memory());
  return nullptr;
}

std::optional<std::string> QBURLStringWithScheme(const std::string& text) {
  sim::Value u = qbsim::ask(qbsim::classObject("NSURL"), "URLWithString:", {text});
  if (!u.asObject()) return std::nullopt;
  // A relative text such as "a/b" can parse as a URL but has no scheme, so it is turned down here.
  if (qbsim::ask(u.asObject(), "scheme").asString().empty()) return std::nullopt;
  return qbsim::ask(u.asObject(), "absoluteString").asString();
}

void* QBSymbol(const char* name) { return name ? sim::lookupSymbol(name) : nullptr; }

std::optional<std::string> QBImageOfAddress(const void* address) {
  sw::AddressInfo info;
  // An address can be known without an image path, and building a std::string from a null pointer
  // is undefined.
  if (!sw::addressInfo(address, &info) || !info.imagePath) return std::nullopt;
  return std::string(info.imagePath);
}

uintptr_t QBReadWord(const void* address, size_t index) {
  // index counts words, not bytes: with 8-byte words, index 2 reads the word at offset 16.
  return address ? static_cast<const uintptr_t*>(address)[index] : 0;
}

size_t QBMallocSize(const void* address) { return sw::blockSize(address); }
uintptr_t QBCFGetTypeID(const void* object) { return sw::cfTypeID(object); }
const void* QBClassPointer(const std::string& name) { return sim::classNamed(name); }
