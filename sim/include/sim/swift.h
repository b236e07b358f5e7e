// The stand-in Swift runtime: type metadata laid out as words (the kind, the
// nominal type descriptor, then the generic arguments), qualified type
// names, protocol conformance, values as the runtime's reflection sees them
// (labelled children, display styles, superclass levels), class instances
// with heap memory the allocator knows, and the loader's address lookup.
//
// Found by name like the platform's: "swift_conformsToProtocol" and the
// protocol descriptor "$s7SwiftUI4ViewMp".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/runtime.h"

namespace sim::swift {

// --- types ------------------------------------------------------------------------

// A type: the address of its metadata. Word 0 is the kind, word 1 the
// nominal type descriptor (none for structural types), words 2.. the
// generic arguments. Interned: one address per qualified name.
using Type = const void*;

constexpr uintptr_t kKindStruct = 0x200, kKindEnum = 0x201, kKindOptional = 0x202, kKindTuple = 0x301,
                    kKindFunction = 0x302, kKindExistential = 0x303, kKindMetatype = 0x304;
// Class metadata starts with its isa, a pointer: any kind word above 0x7FF.

Type structType(const std::string& module, const std::string& name, std::vector<Type> args = {});
Type enumType(const std::string& module, const std::string& name, std::vector<Type> args = {});
// A class; its superclass (none for a root class) gives the instance's
// reflection levels.
Type classType(const std::string& module, const std::string& name, Type superclass = nullptr,
               std::vector<Type> args = {});
// A struct that conforms to SwiftUI.View.
Type viewType(const std::string& module, const std::string& name, std::vector<Type> args = {});
Type optionalType(Type wrapped);
Type tupleType(std::vector<Type> elements);
Type arrayType(Type element);
Type dictionaryType(Type key, Type value);
Type functionType(std::vector<Type> parameters, Type result);
Type metatypeType(Type instance);
Type existentialType(const std::string& name);  // "Any", "Swift.Error", ...
Type intType();
Type stringType();
Type boolType();
Type urlType();
Type anyHashableType();

// _typeName(type, qualified: true): "Module.Name<Arg, ...>", "(A, B)",
// "(A) -> B", "A.Type"; "" for none.
std::string typeName(Type type);
Type superclassOf(Type type);
// The name the object runtime registers a Swift class under: its qualified
// name when it is a class of no generic arguments at the top of its module
// ("SampleApp.Cell"), else the runtime's mangled form
// ("_TtGC7SwiftUI19UIHostingControllerV9SampleApp4Home_" for
// SwiftUI.UIHostingController<SampleApp.Home>, "_TtCC9SampleApp5Outer5Inner",
// a module or type spelled twice referred to by "S_", "S0_", ...); "" for
// no class, or one whose arguments hold a function, metatype or existential.
std::string runtimeClassName(Type classType);
void conform(Type type, const std::string& protocol);
// The protocol descriptor of a protocol, made on first use; its address
// stands for the protocol.
const void* protocolDescriptor(const std::string& protocol);

// Where a module's code lives. The app's own module (the executable's name,
// as a module name) is the executable inside the main bundle; others default
// to system libraries outside it.
void setModuleImage(const std::string& module, const std::string& path);

// --- the loader and the allocator ------------------------------------------------

// dladdr: the image holding the address (a type descriptor or a symbol the
// stand-in defines); 0 when no image holds it.
struct AddressInfo {
  const char* imagePath = nullptr;
  const void* imageBase = nullptr;
};
int addressInfo(const void* address, AddressInfo* info);
// malloc_size: the size of the live heap block starting at the address; 0
// for any other address (inner pointers, freed blocks, anything else).
size_t blockSize(const void* address);
// CFGetTypeID of a live CF object block; 0 for anything else.
uintptr_t cfTypeID(const void* address);

// --- values ----------------------------------------------------------------------

class Instance;
struct Node;

// A value as the runtime's reflection sees it ("Any"); none holds nothing.
class Any {
 public:
  Any() = default;
  explicit Any(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  explicit operator bool() const { return bool(node_); }
  const Node* node() const { return node_.get(); }
  const std::shared_ptr<const Node>& shared() const { return node_; }

 private:
  std::shared_ptr<const Node> node_;
};

struct Child {
  std::string label;  // "" for none
  Any value;
};

// Mirror.DisplayStyle, with none for values that have no style.
enum class Style { none, structure, classInstance, enumeration, optional, tuple, collection, dictionary, set };

Any string(std::string s);
Any integer(int64_t i);
Any boolean(bool b);
Any url(std::string absolute);  // Foundation.URL
Any metatype(Type type);        // a type as a value
Any function(Type type);        // a closure: no children
Any structValue(Type type, std::vector<Child> fields);
// An enum case; one with a payload has one child labelled by the case.
Any enumCase(Type type, std::string caseName, Any payload = {});
Any some(Any wrapped);  // Optional.some; its type is the wrapped type's optional
Any none(Type wrapped);
Any tuple(std::vector<Child> elements);  // unlabelled elements are ".0", ".1", ...
Any array(Type element, std::vector<Any> items);
Any dictionary(Type key, Type value, std::vector<std::pair<Any, Any>> entries);
Any anyHashable(Any base);
Any instance(std::shared_ptr<Instance> object);
Any object(const Id& object);  // an Objective-C instance, with its Swift fields

// Reflection: type(of:), Mirror and its superclass mirrors.
Type typeOf(const Any& v);
Style styleOf(const Any& v);
// Mirror levels: 1 for values, one per class of the chain for instances.
size_t levelsOf(const Any& v);
// The first `max` children at a level, as a prefix of Mirror's lazy
// children collection.
std::vector<Child> childrenAt(const Any& v, size_t level, size_t max = SIZE_MAX);
// How many times childrenAt has been asked, process-wide: what a walk costs.
size_t mirrorCalls();
// String(describing:) as the runtime prints it: "caseName(payload)" for
// enum cases, the text of strings, "Optional(...)" / "nil", numbers.
std::string describe(const Any& v);
std::optional<std::string> asString(const Any& v);
std::optional<int64_t> asInt(const Any& v);
Type asMetatype(const Any& v);
std::optional<std::string> asURL(const Any& v);
Any hashableBase(const Any& v);  // AnyHashable.base; none for other values
// A class instance: its address (identity), an Objective-C object or the
// Swift instance; none for value types.
const void* instanceAddress(const Any& v);
Id asObject(const Any& v);
std::shared_ptr<Instance> asInstance(const Any& v);

// A Swift class instance: heap memory of its own (word 0 the isa: the class
// metadata, or for CF types the CF class object), and its stored fields per
// class level (own class first).
class Instance : public std::enable_shared_from_this<Instance> {
 public:
  // `words` words of memory (at least 2); isa defaults to the type.
  Instance(Type type, size_t words = 2, const void* isa = nullptr);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Type type() const { return type_; }
  uintptr_t* memory() const { return memory_; }
  size_t words() const { return words_; }
  // Sets (or adds) a stored field at a class level.
  void set(const std::string& label, Any value, size_t level = 0);
  std::vector<Child> fields(size_t level) const;
  size_t levels() const;

 private:
  Type type_;
  uintptr_t* memory_;
  size_t words_;
  std::vector<std::vector<Child>> fields_;
};

// Swift stored fields of an Objective-C object, at the level of one class of
// its chain (a class the object is a kind of).
void setField(const Id& object, const std::string& className, const std::string& label, Any value);

void registerSwiftRuntime();

}  // namespace sim::swift
