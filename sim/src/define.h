// How the stand-in's own files define methods on its classes, and read the
// arguments and typed storage behind them. Private to the stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <typeinfo>
#include <memory>
#include <string_view>

#include "sim/runtime.h"

namespace sim::define {

using Fn = std::function<Value(const Id& self, const Args& a)>;
void def(Class* cls, std::string_view name, const char* types, Fn fn);
void defClass(Class* cls, std::string_view name, const char* types, Fn fn);
// A registered class; a missing one is a bug of the stand-in, so it aborts.
Class* cls(std::string_view name);

inline const Value& arg(const Args& a, size_t i) {
  static const Value none;
  return i < a.size() ? a[i] : none;
}

// dynamic_cast<T*>, remembered per most-derived type: the answer for one
// dynamic type (a fixed pointer offset, or none) is the same for all its
// objects, so each thread asks the language runtime once per type seen last.
template <class T>
T* cast(Object* o) {
  if (!o) return nullptr;
  struct Seen {
    const std::type_info* type = nullptr;
    std::ptrdiff_t offset = 0;
    bool is = false;
  };
  static thread_local Seen seen[8] __attribute__((tls_model("initial-exec")));  // loaded with the process: no call to reach it
  const std::type_info* type = &typeid(*o);
  Seen& e = seen[(reinterpret_cast<uintptr_t>(type) >> 4) & 7];
  if (e.type != type) {
    T* t = dynamic_cast<T*>(o);
    e = {type, t ? reinterpret_cast<char*>(t) - reinterpret_cast<char*>(o) : 0, t != nullptr};
  }
  return e.is ? reinterpret_cast<T*>(reinterpret_cast<char*>(o) + e.offset) : nullptr;
}

// The object as the typed storage of its class; raises when it is not one.
template <class T>
T& as(const Id& self) {
  T* t = cast<T>(self.get());
  if (!t) raise("NSInvalidArgumentException", "-[" + self->isa()->name() + "]: receiver of the wrong kind");
  return *t;
}
template <class T>
std::shared_ptr<T> asPtr(const Id& o) {
  T* t = cast<T>(o.get());
  return t ? std::shared_ptr<T>(o, t) : nullptr;
}

// Calls a block value with the arguments; none when it is not a block.
Value callBlock(const Value& block, const Args& args = {});

}  // namespace sim::define
