// How the stand-in's own files define methods on its classes, and read the
// arguments and typed storage behind them. Private to the stand-in.
#pragma once

#include <functional>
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

// The object as the typed storage of its class; raises when it is not one.
template <class T>
T& as(const Id& self) {
  T* t = dynamic_cast<T*>(self.get());
  if (!t) raise("NSInvalidArgumentException", "-[" + self->isa()->name() + "]: receiver of the wrong kind");
  return *t;
}
template <class T>
std::shared_ptr<T> asPtr(const Id& o) {
  return std::dynamic_pointer_cast<T>(o);
}

// Calls a block value with the arguments; none when it is not a block.
Value callBlock(const Value& block, const Args& args = {});

}  // namespace sim::define
