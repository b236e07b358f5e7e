// The seam for the Swift runtime and the loader: values as the runtime's
// reflection sees them (Mirror children per level, display style,
// type(of:), _typeName, String(describing:)), words of type metadata,
// symbols by name, the image of an address, and the allocator's answers.
// Main thread. Nothing here raises; absent answers are none, "" or 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"

// A value of any type, as reflection holds it: an opaque shared handle.
using QBAny = std::shared_ptr<const void>;

struct QBChild {
  std::string label;  // "" when the child has none
  QBAny value;
};

enum class QBDisplayStyle { none, structure, classInstance, enumeration, optional, tuple, collection, dictionary, set };

// An object as a value (a class instance); none for none.
QBAny QBAnyOfObject(const QBObj& object);
QBDisplayStyle QBMirrorStyle(const QBAny& value);
// The children of the value's mirror at a level: 0 its own mirror, k the
// k-th superclassMirror; at most `max` of them, the first ones. None past
// the last level (and for none).
std::optional<std::vector<QBChild>> QBMirrorChildren(const QBAny& value, size_t level, size_t max = SIZE_MAX);
// type(of:) as a metadata pointer; none for none.
const void* QBTypeOfValue(const QBAny& value);
// _typeName(type, qualified: true); "" for none.
std::string QBTypeName(const void* type);
// String(describing:).
std::string QBDescribe(const QBAny& value);
// The value as a String, an Int, a type (its metadata), a URL (its
// absoluteString); none when it is not one.
std::optional<std::string> QBAnyString(const QBAny& value);
std::optional<int64_t> QBAnyInt(const QBAny& value);
const void* QBAnyMetatype(const QBAny& value);
std::optional<std::string> QBAnyURL(const QBAny& value);
// AnyHashable's base when the value is an AnyHashable; none otherwise.
QBAny QBAnyHashableBase(const QBAny& value);
// A class instance's address (its identity); none for value types.
const void* QBInstanceAddress(const QBAny& value);
// A class instance as an object handle whose address is the instance's;
// none for value types.
QBObj QBAnyObject(const QBAny& value);
// URL(string:) when it parses and has a scheme: its absoluteString.
std::optional<std::string> QBURLStringWithScheme(const std::string& text);

// dlsym in the default scope; none when absent.
void* QBSymbol(const char* name);
// dladdr's image path for the address; none when no image holds it.
std::optional<std::string> QBImageOfAddress(const void* address);
// The index-th pointer-sized word at an address the platform gave (type
// metadata, a live block). REQUIRES: the word lies inside that object.
uintptr_t QBReadWord(const void* address, size_t index);
// malloc_size: 0 for anything that is not the start of a live block.
size_t QBMallocSize(const void* address);
// CFGetTypeID of a CF object.
uintptr_t QBCFGetTypeID(const void* object);
// objc_getClass; none when no class has the name.
const void* QBClassPointer(const std::string& name);
