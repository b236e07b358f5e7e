// Values as the runtime's reflection sees them, Swift class instances with
// heap memory of their own, and the Swift fields of Objective-C objects.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace sim::swift {

namespace {

// The builders below start from this node and then fill just the members their kind needs. The
// readers further down tell kinds apart by which of those members are set.
std::shared_ptr<Node> leaf(Type type, Style style = Style::none) {
  auto n = std::make_shared<Node>();
  n->type = type;
  n->style = style;
  return n;
}

// The Swift fields of one Objective-C object, per class name of its chain.
struct FieldStore : Object {
  using Object::Object;
  std::map<std::string, std::vector<Child>> byClass;
};
// Only the address of this constant matters: it is the association key under which an object's
// store hangs.
const char kFieldsKey = 0;

// Registers the class on the first call, and the static local makes that happen once. The factory
// makes alloc produce a FieldStore, which the dynamic_cast in storeOf depends on.
Class* storeClass() {
  static Class* c = [] {
    Class* k = registerClass("_SimSwiftFieldStore", "NSObject");
    k->setFactory([](Class* cls) { return std::make_shared<FieldStore>(cls); });
    return k;
  }();
  return c;
}

// Gives null for a null object, and for an object without a store unless make is set. The raw
// pointer it returns relies on the association to keep the store alive.
FieldStore* storeOf(const Id& o, bool make) {
  if (!o) return nullptr;
  Id s = o->associated(&kFieldsKey).asObject();
  if (!s && make) {
    s = storeClass()->alloc();
    o->setAssociated(&kFieldsKey, s);
  }
  return dynamic_cast<FieldStore*>(s.get());
}

// Index 0 is the object's own class and each later index its superclass, so a reflection level is
// an index into this list.
std::vector<Class*> chainOf(const Id& o) {
  std::vector<Class*> out;
  for (Class* c = o ? o->isa() : nullptr; c; c = c->superclass()) out.push_back(c);
  return out;
}

// A label that is already there keeps its position and gets the new value; a new one goes to the
// end. The order of first setting is thus the order in which reflection lists the fields.
void put(std::vector<Child>& fields, const std::string& label, Any value) {
  for (Child& c : fields)
    if (c.label == label) {
      c.value = std::move(value);
      return;
    }
  fields.push_back({label, std::move(value)});
}

}  // namespace

Any string(std::string s) {
  auto n = leaf(stringType());
  // Has to copy, because the next line moves the string away.
  n->text = s;
  n->str = std::move(s);
  return Any(n);
}

Any integer(int64_t i) {
  auto n = leaf(intType());
  n->text = std::to_string(i);
  n->integer = i;
  return Any(n);
}

Any boolean(bool b) {
  auto n = leaf(boolType());
  n->text = b ? "true" : "false";
  return Any(n);
}

// A structure without children: describe finds the link first and prints it in place of a type
// name and field list.
Any url(std::string absolute) {
  auto n = leaf(urlType(), Style::structure);
  n->text = absolute;
  n->link = std::move(absolute);
  return Any(n);
}

Any metatype(Type type) {
  auto n = leaf(metatypeType(type));
  n->text = typeName(type);
  n->meta = type;
  return Any(n);
}

Any function(Type type) {
  auto n = leaf(type);
  n->text = "(Function)";
  return Any(n);
}

Any structValue(Type type, std::vector<Child> fields) {
  auto n = leaf(type, Style::structure);
  n->children = std::move(fields);
  return Any(n);
}

// Without a payload there is no child, and describe gives just the case name. With one, a case
// "loaded" holding the integer 3 reads "loaded(3)".
Any enumCase(Type type, std::string caseName, Any payload) {
  auto n = leaf(type, Style::enumeration);
  n->text = caseName;
  if (payload) n->children.push_back({caseName, std::move(payload)});
  return Any(n);
}

// The optional's type is taken from the wrapped value, so this must happen before the value is
// moved into the child.
Any some(Any wrapped) {
  auto n = leaf(optionalType(typeOf(wrapped)), Style::optional);
  n->children.push_back({"some", std::move(wrapped)});
  return Any(n);
}

// There is no value to take a type from, so the caller names the wrapped type. Having no child is
// what makes describe print "nil".
Any none(Type wrapped) {
  auto n = leaf(optionalType(wrapped), Style::optional);
  n->text = "nil";
  return Any(n);
}

Any tuple(std::vector<Child> elements) {
  std::vector<Type> types;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Elements without a label are named by position: labels "", "b", "" become ".0", "b", ".2".
    if (elements[i].label.empty()) elements[i].label = "." + std::to_string(i);
    types.push_back(typeOf(elements[i].value));
  }
  auto n = leaf(tupleType(types), Style::tuple);
  n->children = std::move(elements);
  return Any(n);
}

// The element type is passed in, not read from the items, so an empty array has its full type too.
Any array(Type element, std::vector<Any> items) {
  auto n = leaf(arrayType(element), Style::collection);
  n->children.reserve(items.size());
  for (Any& v : items) n->children.push_back({"", std::move(v)});
  return Any(n);
}

Any dictionary(Type key, Type value, std::vector<std::pair<Any, Any>> entries) {
  auto n = leaf(dictionaryType(key, value), Style::dictionary);
  // Each entry becomes one unlabelled child, a tuple with the labels key and value. Entries stay
  // in the given order, and equal keys are not merged.
  for (auto& [k, v] : entries) n->children.push_back({"", tuple({{"key", std::move(k)}, {"value", std::move(v)}})});
  return Any(n);
}

Any anyHashable(Any base) {
  auto n = leaf(anyHashableType(), Style::structure);
  // The base is copied here as the child that reflection sees, then moved into the member that
  // hashableBase returns.
  n->children.push_back({"value", base});
  n->base = std::move(base);
  return Any(n);
}

Any instance(std::shared_ptr<Instance> object) {
  if (!object) return {};
  auto n = leaf(object->type(), Style::classInstance);
  n->inst = std::move(object);
  return Any(n);
}

Any object(const Id& o) {
  if (!o) return {};
  // The type stays null because typeOf works it out from the object's class on each call.
  auto n = leaf(nullptr, Style::classInstance);
  n->obj = o;
  return Any(n);
}

Type typeOf(const Any& v) {
  if (!v) return nullptr;
  if (v.node()->obj) {
    // An Objective-C class as Swift names it.
    const std::string& name = v.node()->obj->isa()->name();
    size_t dot = name.find('.');
    // "App.Item" splits into module "App" and name "Item", while "NSObject" goes under "__C"
    // whole. A dot inside generic arguments does not count: in "Box<App.Item>" the '<' comes
    // before it, so that name stays whole too.
    return dot == std::string::npos || name.find('<') < dot
               ? classType("__C", name)
               : classType(name.substr(0, dot), name.substr(dot + 1));
  }
  return v.node()->type;
}

Style styleOf(const Any& v) { return v ? v.node()->style : Style::none; }

size_t levelsOf(const Any& v) {
  if (!v) return 0;
  if (v.node()->inst) return v.node()->inst->levels();
  if (v.node()->obj) return chainOf(v.node()->obj).size();
  return 1;
}

namespace {
// Counts calls of childrenAt, including those that return nothing.
std::atomic<size_t> gMirrorCalls{0};
}

size_t mirrorCalls() { return gMirrorCalls.load(); }

std::vector<Child> childrenAt(const Any& v, size_t level, size_t max) {
  gMirrorCalls++;
  // The level check also keeps the index into chainOf below within its bounds.
  if (!v || level >= levelsOf(v)) return {};
  const Node* n = v.node();
  auto prefix = [max](const std::vector<Child>& all) {
    return std::vector<Child>(all.begin(), all.begin() + std::min(max, all.size()));
  };
  if (n->inst) return prefix(n->inst->fields(level));
  if (n->obj) {
    // Looks without creating, so reflecting on an object does not attach a store to it.
    FieldStore* s = storeOf(n->obj, false);
    if (!s) return {};
    // Fields are filed by class name, so those set under a name outside the object's chain are not
    // reached from here.
    auto it = s->byClass.find(chainOf(n->obj)[level]->name());
    return it == s->byClass.end() ? std::vector<Child>() : prefix(it->second);
  }
  return prefix(n->children);
}

std::string describe(const Any& v) {
  if (!v) return "nil";
  const Node* n = v.node();
  // Comes before the switch because an object's node has no type to name.
  if (n->obj) return "<" + n->obj->isa()->name() + ">";
  switch (n->style) {
    case Style::enumeration:
      return n->children.empty() ? n->text : n->text + "(" + describe(n->children[0].value) + ")";
    case Style::optional:
      return n->children.empty() ? "nil" : "Optional(" + describe(n->children[0].value) + ")";
    case Style::classInstance:
      return typeName(n->type);
    case Style::tuple:
    case Style::structure:
    case Style::collection:
    case Style::dictionary:
    case Style::set: {
      if (n->link) return *n->link;
      bool list = n->style != Style::structure && n->style != Style::tuple;
      std::string out = list ? "[" : typeName(n->type) + "(";
      for (size_t i = 0; i < n->children.size(); ++i) {
        if (i) out += ", ";
        if (!list) out += n->children[i].label + ": ";
        out += describe(n->children[i].value);
      }
      return out + (list ? "]" : ")");
    }
    case Style::none:
      return n->text;
  }
  return n->text;
}

// These readers return an empty result for an empty value and for a value of another kind.
std::optional<std::string> asString(const Any& v) { return v ? v.node()->str : std::nullopt; }
std::optional<int64_t> asInt(const Any& v) { return v ? v.node()->integer : std::nullopt; }
Type asMetatype(const Any& v) { return v ? v.node()->meta : nullptr; }
std::optional<std::string> asURL(const Any& v) { return v ? v.node()->link : std::nullopt; }
Any hashableBase(const Any& v) { return v ? v.node()->base : Any(); }

const void* instanceAddress(const Any& v) {
  if (!v) return nullptr;
  // Gives the instance's own heap block, not the address of the C++ Instance that owns it.
  if (v.node()->inst) return v.node()->inst->memory();
  return v.node()->obj.get();
}
Id asObject(const Any& v) { return v ? v.node()->obj : nullptr; }
std::shared_ptr<Instance> asInstance(const Any& v) { return v ? v.node()->inst : nullptr; }

// The block has at least two words, zeroed by calloc, and the first holds isa or, without one, the
// type pointer. There is one field list per class in the superclass chain, and at least one even
// for a null type.
Instance::Instance(Type type, size_t words, const void* isa) : type_(type), words_(std::max<size_t>(words, 2)) {
  memory_ = static_cast<uintptr_t*>(std::calloc(words_, sizeof(uintptr_t)));
  memory_[0] = reinterpret_cast<uintptr_t>(isa ? isa : type);
  noteBlock(memory_, words_ * sizeof(uintptr_t));
  size_t levels = 0;
  for (Type t = type; t; t = superclassOf(t)) ++levels;
  fields_.resize(std::max<size_t>(levels, 1));
}

Instance::~Instance() {
  // The block is forgotten while its address still belongs to this instance; once freed, another
  // allocation may get the same address.
  forgetBlock(memory_);
  std::free(memory_);
}

void Instance::set(const std::string& label, Any value, size_t level) {
  // A level past the end adds empty lists up to it, which raises levels() too: with one list,
  // setting at level 2 leaves three.
  if (level >= fields_.size()) fields_.resize(level + 1);
  put(fields_[level], label, std::move(value));
}

std::vector<Child> Instance::fields(size_t level) const {
  return level < fields_.size() ? fields_[level] : std::vector<Child>();
}

size_t Instance::levels() const { return fields_.size(); }

void setField(const Id& o, const std::string& className, const std::string& label, Any value) {
  if (FieldStore* s = storeOf(o, true)) put(s->byClass[className], label, std::move(value));
}

}  // namespace sim::swift
