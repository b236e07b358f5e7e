// The stand-in object runtime: classes registered by name, method tables with
// type encodings, one dispatch path, method replacement, images, symbols,
// associated objects, weak references and exception objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sim {

class Object;
class Class;
struct Value;

using Id = std::shared_ptr<Object>;
using WeakId = std::weak_ptr<Object>;

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};
struct Insets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const Insets&) const = default;
};

using List = std::vector<Value>;
using Dict = std::map<std::string, Value>;
struct Args;
// A block: a callable value, as passed to completion handlers.
using Block = std::function<Value(const Args&)>;

// One value passed to or returned by a message send. Lists and dictionaries
// are shared and immutable once built.
struct Value {
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Id, Point, Size, Rect,
                               Insets, std::shared_ptr<const List>, std::shared_ptr<const Dict>,
                               std::shared_ptr<const Block>>;
  Storage v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(int64_t(i)) {}
  Value(int64_t i) : v(i) {}
  Value(uint64_t u) : v(u) {}
  Value(double d) : v(d) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(Id o) : v(std::move(o)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Value(std::shared_ptr<T> o) : v(Id(std::move(o))) {}
  Value(Point p) : v(p) {}
  Value(Size s) : v(s) {}
  Value(Rect r) : v(r) {}
  Value(Insets i) : v(i) {}
  Value(List l) : v(std::make_shared<const List>(std::move(l))) {}
  Value(Dict d) : v(std::make_shared<const Dict>(std::move(d))) {}
  Value(Block b) : v(std::make_shared<const Block>(std::move(b))) {}

  bool isNil() const;  // nothing, or an object reference that is empty
  // Lenient readers, like boxed numbers: a missing or other-typed value reads
  // as the zero of the asked type.
  bool asBool() const;
  int64_t asInt() const;
  uint64_t asUInt() const;
  double asDouble() const;
  std::string asString() const;
  bool isString() const { return std::holds_alternative<std::string>(v); }
  Id asObject() const;
  Object* objectPointer() const;  // asObject without a share of it
  Point asPoint() const;
  Size asSize() const;
  Rect asRect() const;
  Insets asInsets() const;
  // Empty when not a list or dictionary. On a temporary Value (the result of
  // a send) they answer a copy, so the contents outlive the Value.
  const List& asList() const&;
  List asList() &&;
  const Dict& asDict() const&;
  Dict asDict() &&;
  std::vector<Id> asObjects() const;  // the objects of a list, skipping other values
  const Block* asBlock() const;       // null when not a block
};

// The arguments of a send. A type of its own, so that a braced list holding
// one List passes that list as one argument instead of copying its items.
struct Args : std::vector<Value> {
  using std::vector<Value>::vector;
  Args() = default;
};

// Selectors are interned: two Sel of the same name are the same pointer.
using Sel = const std::string*;
Sel sel(std::string_view name);

using Imp = std::function<Value(const Id& self, Sel cmd, const Args& args)>;

struct Method {
  Sel name;
  std::string types;  // type encoding, e.g. "@@:" or "v@:B"
  Imp imp;
};

// Exception objects raised by app or platform code. They are thrown as
// Raised so that the very object survives a catch and re-raise.
class ExceptionObject;
struct Raised {
  std::shared_ptr<ExceptionObject> exception;
};
[[noreturn]] void raise(std::string name, std::string reason);
[[noreturn]] void raise(std::shared_ptr<ExceptionObject> exception);

class Class {
 public:
  const std::string& name() const { return name_; }
  Class* superclass() const { return super_; }
  Class* metaclass() const { return meta_; }
  bool isMeta() const { return isMeta_; }
  const std::string& image() const { return image_; }
  // True when this class is cls or inherits from it.
  bool isSubclassOf(const Class* cls) const;
  bool conformsTo(std::string_view protocol) const;
  void addProtocol(std::string protocol);

  // Own methods only (not inherited).
  std::shared_ptr<Method> ownMethod(Sel s) const;
  // Along the superclass chain; none when a class on the way hides it.
  std::shared_ptr<Method> lookup(Sel s) const;
  // The same answer from a per-thread cache kept until the method tables
  // change; a method found stays valid for the process.
  const Method* find(Sel s) const;
  bool addMethod(std::string_view name, std::string types, Imp imp);  // false when already own
  // Replaces the implementation of the method the class answers (own or
  // inherited: an inherited one is first copied into this class). Returns
  // the previous implementation, or none when the class does not answer.
  std::optional<Imp> replaceMethod(std::string_view name, Imp imp);
  // This class and its subclasses no longer answer the selector, although a
  // superclass does.
  void hideSelector(std::string_view name);

  // Creates an instance (of the C++ type the class or a superclass chose).
  Id alloc();
  using Factory = std::function<Id(Class*)>;
  void setFactory(Factory f) { factory_ = std::move(f); }

  std::string bundlePath() const;  // the bundle of the class's image

 private:
  friend Class* registerClass(std::string name, std::string_view superclass, std::string_view image);
  std::string name_;
  Class* super_ = nullptr;
  Class* meta_ = nullptr;
  bool isMeta_ = false;
  std::string image_;
  std::vector<std::string> protocols_;
  std::map<Sel, std::shared_ptr<Method>> methods_;
  std::vector<Sel> hidden_;
  Factory factory_;
};

// Every object of the runtime. C++ subclasses keep typed storage; what is
// visible to other code goes through the method tables.
class Object : public std::enable_shared_from_this<Object> {
 public:
  explicit Object(Class* cls) : isa_(cls) {}
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Class* isa() const { return isa_; }
  Id self() { return shared_from_this(); }

  void setAssociated(const void* key, Value value);
  Value associated(const void* key) const;
  // The object associated under key, without a share of it: valid while the
  // association holds it.
  Object* associatedObject(const void* key) const;

 private:
  Class* isa_;
  struct Assoc;
  std::shared_ptr<Assoc> assoc_;
  std::atomic<Assoc*> assocAt_{nullptr};  // assoc_ once made, read without the table lock
};

class ExceptionObject : public Object {
 public:
  ExceptionObject(Class* cls, std::string name, std::string reason)
      : Object(cls), name(std::move(name)), reason(std::move(reason)) {}
  const std::string name;
  const std::string reason;
  // The call-stack symbol lines at the raise, as callStackSymbols answers them.
  std::vector<std::string> callStack;
};

// Class objects are messaged through their metaclass tables.
class ClassObject : public Object {
 public:
  ClassObject(Class* meta, Class* cls) : Object(meta), cls(cls) {}
  Class* const cls;
};

// --- the runtime ----------------------------------------------------------

// Registers a class. The superclass must be registered already (none for a
// root class). Returns the existing class when the name is taken.
Class* registerClass(std::string name, std::string_view superclass, std::string_view image = {});
// Changes whenever a method is added, replaced or hidden in any class.
uint64_t methodTablesVersion();
Class* classNamed(std::string_view name);  // none when absent
std::vector<Class*> classList();            // in registration order
Id classObject(Class* cls);                 // the object that stands for the class
Class* classOf(const Id& obj);              // object_getClass

// The one dispatch path. Sending to none answers nothing; sending a
// selector the receiver does not answer raises NSInvalidArgumentException.
Value send(const Id& receiver, std::string_view selector, const Args& args = {});
Value sendSuper(const Id& receiver, Class* from, std::string_view selector, const Args& args = {});
bool respondsTo(const Id& receiver, std::string_view selector);
bool isKindOf(const Id& receiver, std::string_view className);
// The same for a receiver the caller holds, without taking a share of it.
bool respondsTo(const Object* receiver, std::string_view selector);
bool isKindOf(const Object* receiver, std::string_view className);
bool conformsTo(const Id& receiver, std::string_view protocol);

// Loaded images and add-image callbacks: a new callback is called for every
// image loaded so far, then for each image loaded later.
// A section of an image's data, located by segment and section name.
struct ImageSection {
  std::string segment;
  std::string section;
  const void* data = nullptr;
  size_t size = 0;
};
struct Image {
  std::string name;
  std::string bundlePath;
  std::string path;  // the image's file; empty for the stand-in's built-in images
  std::vector<ImageSection> sections;
};
void loadImage(std::string name, std::string bundlePath, const std::function<void()>& registerClasses);
void loadImage(Image image, const std::function<void()>& registerClasses);
std::vector<Image> images();
void onAddImage(std::function<void(const Image&)> callback);
// The image whose classes are being registered right now (for registerClass).
std::string currentImage();

// The symbol table, like dlsym in the default scope: absent is none.
void defineSymbol(std::string name, void* address);
void* lookupSymbol(std::string_view name);

// Builders for common objects of the runtime's foundation classes.
Id makeException(std::string name, std::string reason);
Id makeObject(std::string_view className);

}  // namespace sim
