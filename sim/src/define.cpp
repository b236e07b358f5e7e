/*
 * Installs methods written as plain functions on runtime classes, looks registered classes up by
 * name and calls block values.
 */
#include "define.h"

#include <cstdio>
#include <cstdlib>

namespace sim::define {

void def(Class* c, std::string_view name, const char* types, Fn fn) {
  c->addMethod(name, types, [fn = std::move(fn)](const Id& self, Sel, const Args& a) { return fn(self, a); });
}

// A class method is an instance method of the metaclass, so def does the work there.
void defClass(Class* c, std::string_view name, const char* types, Fn fn) { def(c->metaclass(), name, types, fn); }

Class* cls(std::string_view name) {
  Class* c = classNamed(name);
  if (!c) {
    std::fprintf(stderr, "stand-in: class %.*s is not registered\n", int(name.size()), name.data());
    std::abort();
  }
  return c;
}

Value callBlock(const Value& block, const Args& args) {
  const Block* b = block.asBlock();
  return b && *b ? (*b)(args) : Value();
}

}  // namespace sim::define
