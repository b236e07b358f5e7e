#include "sim/runtime.h"

#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

// The stand-in is loaded with the process, so its per-thread caches can sit
// in the initial thread-local block: reached without a call.
#define SIM_FAST_TLS __attribute__((tls_model("initial-exec")))

namespace sim {

// --- values ----------------------------------------------------------------

bool Value::isNil() const {
  if (std::holds_alternative<std::monostate>(v)) return true;
  if (auto o = std::get_if<Id>(&v)) return !*o;
  return false;
}

bool Value::asBool() const {
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto i = std::get_if<int64_t>(&v)) return *i != 0;
  if (auto u = std::get_if<uint64_t>(&v)) return *u != 0;
  if (auto d = std::get_if<double>(&v)) return *d != 0;
  return false;
}

int64_t Value::asInt() const {
  if (auto i = std::get_if<int64_t>(&v)) return *i;
  if (auto u = std::get_if<uint64_t>(&v)) return int64_t(*u);
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto d = std::get_if<double>(&v)) {
    // Out-of-range and non-finite doubles read as 0 rather than overflowing.
    if (!(*d >= -9.2e18 && *d <= 9.2e18)) return 0;
    return int64_t(*d);
  }
  return 0;
}

uint64_t Value::asUInt() const {
  if (auto u = std::get_if<uint64_t>(&v)) return *u;
  return uint64_t(asInt());
}

double Value::asDouble() const {
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto i = std::get_if<int64_t>(&v)) return double(*i);
  if (auto u = std::get_if<uint64_t>(&v)) return double(*u);
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return 0;
}

std::string Value::asString() const {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return {};
}

Id Value::asObject() const {
  if (auto o = std::get_if<Id>(&v)) return *o;
  return nullptr;
}

Object* Value::objectPointer() const {
  if (auto o = std::get_if<Id>(&v)) return o->get();
  return nullptr;
}

Point Value::asPoint() const {
  if (auto p = std::get_if<Point>(&v)) return *p;
  return {};
}

Size Value::asSize() const {
  if (auto s = std::get_if<Size>(&v)) return *s;
  return {};
}

Rect Value::asRect() const {
  if (auto r = std::get_if<Rect>(&v)) return *r;
  return {};
}

Insets Value::asInsets() const {
  if (auto i = std::get_if<Insets>(&v)) return *i;
  return {};
}

const List& Value::asList() const& {
  static const List empty;
  if (auto l = std::get_if<std::shared_ptr<const List>>(&v)) return **l;
  return empty;
}

const Dict& Value::asDict() const& {
  static const Dict empty;
  if (auto d = std::get_if<std::shared_ptr<const Dict>>(&v)) return **d;
  return empty;
}

List Value::asList() && { return static_cast<const Value&>(*this).asList(); }
Dict Value::asDict() && { return static_cast<const Value&>(*this).asDict(); }

std::vector<Id> Value::asObjects() const {
  std::vector<Id> out;
  for (const Value& e : asList())
    if (auto o = e.asObject()) out.push_back(std::move(o));
  return out;
}

const Block* Value::asBlock() const {
  if (auto b = std::get_if<std::shared_ptr<const Block>>(&v)) return b->get();
  return nullptr;
}

// --- the runtime's tables ----------------------------------------------------

namespace {

// Lets the class table be searched by a string_view without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct Tables {
  std::shared_mutex lock;  // classes, methods, protocols, hidden selectors
  std::vector<std::unique_ptr<Class>> owned;
  std::vector<Class*> order;
  std::unordered_map<std::string, Class*, NameHash, std::equal_to<>> byName;
  std::unordered_map<Class*, Id> classObjects;

  std::mutex selLock;
  std::unordered_set<std::string> selectors;

  std::mutex imageLock;
  std::vector<Image> images;
  std::vector<std::shared_ptr<std::function<void(const Image&)>>> imageCallbacks;

  std::mutex symbolLock;
  std::unordered_map<std::string, void*> symbols;
};

thread_local std::string tCurrentImage;

Tables& tables() {
  // Lives for the process, like the runtime it stands for.
  static Tables* t = new Tables();
  return *t;
}

}  // namespace

namespace {
// The slot of a per-thread cache of 2^bits entries for a pair of words.
size_t slot(const void* a, uintptr_t b, int bits) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(a)) * 0x9E3779B97F4A7C15ull ^ uint64_t(b) * 0xC2B2AE3D27D4EB4Full;
  return size_t(h >> (64 - bits));
}
}  // namespace

Sel sel(std::string_view name) {
  // Compiled code holds its selectors ready; here callers pass the same few
  // texts again and again, so each thread remembers where a text was last
  // seen (checked by content, so a reused address is never mistaken).
  struct Seen {
    const char* at = nullptr;
    size_t size = 0;
    Sel sel = nullptr;
  };
  static thread_local Seen seen[1024] SIM_FAST_TLS;
  Seen& e = seen[slot(name.data(), name.size(), 10)];
  if (e.at == name.data() && e.size == name.size() && *e.sel == name) return e.sel;
  static std::mutex* lock = new std::mutex();
  static auto* names = new std::unordered_set<std::string, NameHash, std::equal_to<>>();
  Sel s;
  {
    std::lock_guard g(*lock);
    auto it = names->find(name);
    s = it != names->end() ? &*it : &*names->emplace(name).first;
  }
  e = {name.data(), name.size(), s};
  return s;
}

// --- classes -----------------------------------------------------------------

bool Class::isSubclassOf(const Class* cls) const {
  for (const Class* c = this; c; c = c->super_)
    if (c == cls) return true;
  return false;
}

bool Class::conformsTo(std::string_view protocol) const {
  std::shared_lock g(tables().lock);
  for (const Class* c = this; c; c = c->super_)
    for (const auto& p : c->protocols_)
      if (p == protocol) return true;
  return false;
}

void Class::addProtocol(std::string protocol) {
  std::unique_lock g(tables().lock);
  protocols_.push_back(std::move(protocol));
}

namespace {
// Bumped whenever what a lookup answers may have changed, so callers may keep
// what they looked up (a method cache) until it moves.
std::atomic<uint64_t> gMethodTables{0};
}  // namespace

uint64_t methodTablesVersion() { return gMethodTables.load(std::memory_order_acquire); }

namespace {
// A method taken out of a table is kept, as the runtime never frees one: a
// send that found it may still be running it. Called under the table lock.
void retire(std::shared_ptr<Method> m) {
  static auto* retired = new std::vector<std::shared_ptr<Method>>();
  retired->push_back(std::move(m));
}
}  // namespace

std::shared_ptr<Method> Class::ownMethod(Sel s) const {
  std::shared_lock g(tables().lock);
  auto it = methods_.find(s);
  return it == methods_.end() ? nullptr : it->second;
}

std::shared_ptr<Method> Class::lookup(Sel s) const {
  std::shared_lock g(tables().lock);
  for (const Class* c = this; c; c = c->super_) {
    auto it = c->methods_.find(s);
    if (it != c->methods_.end()) return it->second;
    if (std::find(c->hidden_.begin(), c->hidden_.end(), s) != c->hidden_.end()) return nullptr;
  }
  return nullptr;
}

const Method* Class::find(Sel s) const {
  // A per-thread method cache, as the runtime keeps per class: an answer
  // (a method, or none) stays good until the method tables change. The
  // version is read before the search, so an entry is never newer than its
  // tag. Methods live for the process (see retire), so the entry needs no
  // share of them.
  struct Cached {
    const Class* cls = nullptr;
    Sel sel = nullptr;
    uint64_t version = 0;
    const Method* method = nullptr;
  };
  static thread_local Cached cache[4096] SIM_FAST_TLS;
  Cached& e = cache[slot(this, reinterpret_cast<uintptr_t>(s), 12)];
  uint64_t version = methodTablesVersion();
  if (e.cls == this && e.sel == s && e.version == version) return e.method;
  const Method* found = lookup(s).get();
  e = {this, s, version, found};
  return found;
}

bool Class::addMethod(std::string_view name, std::string types, Imp imp) {
  Sel s = sel(name);
  std::unique_lock g(tables().lock);
  if (methods_.count(s)) return false;
  methods_[s] = std::make_shared<Method>(Method{s, std::move(types), std::move(imp)});
  gMethodTables.fetch_add(1, std::memory_order_release);
  return true;
}

std::optional<Imp> Class::replaceMethod(std::string_view name, Imp imp) {
  Sel s = sel(name);
  std::unique_lock g(tables().lock);
  for (Class* c = this; c; c = c->super_) {
    auto it = c->methods_.find(s);
    if (it != c->methods_.end()) {
      // Methods are immutable once published: a send in progress keeps the
      // one it found.
      Imp previous = it->second->imp;
      retire(it->second);
      it->second = std::make_shared<Method>(Method{s, it->second->types, std::move(imp)});
      gMethodTables.fetch_add(1, std::memory_order_release);
      return previous;
    }
    if (std::find(c->hidden_.begin(), c->hidden_.end(), s) != c->hidden_.end()) break;
  }
  return std::nullopt;
}

void Class::hideSelector(std::string_view name) {
  Sel s = sel(name);
  std::unique_lock g(tables().lock);
  if (auto it = methods_.find(s); it != methods_.end()) {
    retire(it->second);
    methods_.erase(it);
  }
  hidden_.push_back(s);
  gMethodTables.fetch_add(1, std::memory_order_release);
}

Id Class::alloc() {
  for (Class* c = this; c; c = c->super_)
    if (c->factory_) return c->factory_(this);
  return std::make_shared<Object>(this);
}

std::string Class::bundlePath() const {
  Tables& t = tables();
  std::lock_guard g(t.imageLock);
  for (const Image& i : t.images)
    if (i.name == image_) return i.bundlePath;
  return {};
}

Class* registerClass(std::string name, std::string_view superclass, std::string_view image) {
  Tables& t = tables();
  Class* super = superclass.empty() ? nullptr : classNamed(superclass);
  std::unique_lock g(t.lock);
  if (auto it = t.byName.find(name); it != t.byName.end()) return it->second;
  auto cls = std::make_unique<Class>();
  auto meta = std::make_unique<Class>();
  cls->name_ = name;
  cls->super_ = super;
  cls->image_ = image.empty() ? tCurrentImage : std::string(image);
  meta->name_ = name;
  meta->isMeta_ = true;
  meta->image_ = cls->image_;
  // As in the runtime this stands for, the root metaclass inherits from the
  // root class, so class objects answer the root's instance methods.
  meta->super_ = super ? super->meta_ : cls.get();
  cls->meta_ = meta.get();
  Class* result = cls.get();
  t.byName[name] = result;
  t.order.push_back(result);
  t.owned.push_back(std::move(cls));
  t.owned.push_back(std::move(meta));
  return result;
}

Class* classNamed(std::string_view name) {
  // Classes are never unregistered, so a class found stays the answer for its
  // name; each thread remembers the last few, by the text's address and
  // checked by content.
  struct Seen {
    const char* at = nullptr;
    size_t size = 0;
    Class* cls = nullptr;
  };
  static thread_local Seen seen[512] SIM_FAST_TLS;
  Seen& e = seen[slot(name.data(), name.size(), 9)];
  if (e.cls && e.at == name.data() && e.size == name.size() && e.cls->name() == name) return e.cls;
  Tables& t = tables();
  Class* found;
  {
    std::shared_lock g(t.lock);
    auto it = t.byName.find(name);
    found = it == t.byName.end() ? nullptr : it->second;
  }
  if (found) e = {name.data(), name.size(), found};
  return found;
}

std::vector<Class*> classList() {
  Tables& t = tables();
  std::shared_lock g(t.lock);
  return t.order;
}

Id classObject(Class* cls) {
  if (!cls) return nullptr;
  if (cls->isMeta()) return nullptr;
  Tables& t = tables();
  {
    std::shared_lock g(t.lock);
    if (auto it = t.classObjects.find(cls); it != t.classObjects.end()) return it->second;
  }
  auto obj = std::make_shared<ClassObject>(cls->metaclass(), cls);
  std::unique_lock g(t.lock);
  return t.classObjects.emplace(cls, obj).first->second;
}

Class* classOf(const Id& obj) { return obj ? obj->isa() : nullptr; }

// --- dispatch ------------------------------------------------------------------

static std::string describeReceiver(const Id& receiver) {
  Class* c = receiver->isa();
  return std::string(c->isMeta() ? "+[" : "-[") + c->name();
}

Value send(const Id& receiver, std::string_view selector, const Args& args) {
  if (!receiver) return {};
  Sel s = sel(selector);
  const Method* m = receiver->isa()->find(s);
  if (!m)
    raise("NSInvalidArgumentException",
          describeReceiver(receiver) + " " + std::string(selector) + "]: unrecognized selector sent to instance");
  return m->imp(receiver, s, args);
}

Value sendSuper(const Id& receiver, Class* from, std::string_view selector, const Args& args) {
  if (!receiver || !from || !from->superclass()) return {};
  Sel s = sel(selector);
  const Method* m = from->superclass()->find(s);
  if (!m)
    raise("NSInvalidArgumentException",
          describeReceiver(receiver) + " " + std::string(selector) + "]: unrecognized selector sent to super");
  return m->imp(receiver, s, args);
}

bool respondsTo(const Object* receiver, std::string_view selector) {
  return receiver && receiver->isa()->find(sel(selector)) != nullptr;
}

bool respondsTo(const Id& receiver, std::string_view selector) { return respondsTo(receiver.get(), selector); }

bool isKindOf(const Object* receiver, std::string_view className) {
  if (!receiver) return false;
  Class* target = classNamed(className);
  if (!target) return false;
  Class* c = receiver->isa();
  if (c->isMeta()) return c->isSubclassOf(target->metaclass()) || c->isSubclassOf(target);
  return c->isSubclassOf(target);
}

bool isKindOf(const Id& receiver, std::string_view className) { return isKindOf(receiver.get(), className); }

bool conformsTo(const Id& receiver, std::string_view protocol) {
  return receiver && receiver->isa()->conformsTo(protocol);
}

// --- objects -------------------------------------------------------------------

struct Object::Assoc {
  mutable std::mutex lock;
  std::map<const void*, Value> values;
};

Object::~Object() = default;

void Object::setAssociated(const void* key, Value value) {
  // Created once under the table lock; objects may be read from any thread.
  Assoc* a = assocAt_.load(std::memory_order_acquire);
  if (!a) {
    std::unique_lock g(tables().lock);
    if (!assoc_) {
      assoc_ = std::make_shared<Assoc>();
      assocAt_.store(assoc_.get(), std::memory_order_release);
    }
    a = assoc_.get();
  }
  std::lock_guard g(a->lock);
  if (value.isNil())
    a->values.erase(key);
  else
    a->values[key] = std::move(value);
}

Value Object::associated(const void* key) const {
  // Made once and kept for the object's life, so a reader needs no table lock.
  Assoc* a = assocAt_.load(std::memory_order_acquire);
  if (!a) return {};
  std::lock_guard g(a->lock);
  auto it = a->values.find(key);
  return it == a->values.end() ? Value() : it->second;
}

Object* Object::associatedObject(const void* key) const {
  Assoc* a = assocAt_.load(std::memory_order_acquire);
  if (!a) return nullptr;
  std::lock_guard g(a->lock);
  auto it = a->values.find(key);
  return it == a->values.end() ? nullptr : it->second.objectPointer();
}

// --- exceptions -------------------------------------------------------------------

Id makeException(std::string name, std::string reason) {
  Class* cls = classNamed("NSException");
  return std::make_shared<ExceptionObject>(cls, std::move(name), std::move(reason));
}

void raise(std::string name, std::string reason) {
  raise(std::static_pointer_cast<ExceptionObject>(makeException(std::move(name), std::move(reason))));
}

void raise(std::shared_ptr<ExceptionObject> exception) {
  // The stack is taken at the first raise; a re-raise keeps it.
  if (exception && exception->callStack.empty()) {
    void* frames[64];
    int n = backtrace(frames, 64);
    if (char** lines = backtrace_symbols(frames, n)) {
      for (int i = 0; i < n; i++) exception->callStack.emplace_back(lines[i]);
      std::free(lines);
    }
  }
  throw Raised{std::move(exception)};
}

Id makeObject(std::string_view className) {
  Class* cls = classNamed(className);
  return cls ? cls->alloc() : nullptr;
}

// --- images and symbols -------------------------------------------------------------

void loadImage(std::string name, std::string bundlePath, const std::function<void()>& registerClasses) {
  loadImage(Image{std::move(name), std::move(bundlePath), {}, {}}, registerClasses);
}

void loadImage(Image image, const std::function<void()>& registerClasses) {
  Tables& t = tables();
  std::string saved = tCurrentImage;
  tCurrentImage = image.name;
  if (registerClasses) registerClasses();
  tCurrentImage = saved;
  std::vector<std::shared_ptr<std::function<void(const Image&)>>> callbacks;
  {
    std::lock_guard g(t.imageLock);
    t.images.push_back(image);
    callbacks = t.imageCallbacks;
  }
  for (auto& cb : callbacks) (*cb)(image);
}

std::vector<Image> images() {
  Tables& t = tables();
  std::lock_guard g(t.imageLock);
  return t.images;
}

void onAddImage(std::function<void(const Image&)> callback) {
  Tables& t = tables();
  auto cb = std::make_shared<std::function<void(const Image&)>>(std::move(callback));
  std::vector<Image> sofar;
  {
    std::lock_guard g(t.imageLock);
    sofar = t.images;
    t.imageCallbacks.push_back(cb);
  }
  for (const Image& i : sofar) (*cb)(i);
}

std::string currentImage() { return tCurrentImage; }

void defineSymbol(std::string name, void* address) {
  Tables& t = tables();
  std::lock_guard g(t.symbolLock);
  t.symbols[std::move(name)] = address;
}

void* lookupSymbol(std::string_view name) {
  Tables& t = tables();
  std::lock_guard g(t.symbolLock);
  auto it = t.symbols.find(std::string(name));
  return it == t.symbols.end() ? nullptr : it->second;
}

}  // namespace sim
