// The root class and the few foundation classes everything else builds on.
#include "sim/runtime.h"
#include "sim/url.h"

namespace sim {

void registerFoundationBundleClasses();  // bundle.cpp

// NSObject comes first because the classes registered after it here name it as their superclass.
void registerFoundationClasses() {
  Class* root = registerClass("NSObject", "");
  root->addMethod("class", "#@:", [](const Id& self, Sel, const Args&) -> Value {
    Class* c = self->isa();
    // The isa of a class object is its metaclass, so the class it stands for is returned instead:
    // the NSBundle class answers NSBundle, and an instance of NSBundle answers the same through
    // its isa.
    return classObject(c->isMeta() ? static_cast<ClassObject*>(self.get())->cls : c);
  });
  root->addMethod("respondsToSelector:", "B@::", [](const Id& self, Sel, const Args& a) -> Value {
    return respondsTo(self, a.empty() ? "" : a[0].asString());
  });
  root->addMethod("isKindOfClass:", "B@:#", [](const Id& self, Sel, const Args& a) -> Value {
    if (a.empty()) return false;
    // The cast gives null for an argument that is not a class object, and the answer is then
    // false.
    auto c = std::dynamic_pointer_cast<ClassObject>(a[0].asObject());
    // The kind is looked up by the class's name, not by its pointer.
    return c && isKindOf(self, c->cls->name());
  });
  root->addMethod("conformsToProtocol:", "B@:@", [](const Id& self, Sel, const Args& a) -> Value {
    return conformsTo(self, a.empty() ? "" : a[0].asString());
  });
  root->addMethod("description", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    return "<" + self->isa()->name() + ">";
  });

  Class* exc = registerClass("NSException", "NSObject");
  exc->addMethod("name", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    // A receiver that is not an ExceptionObject answers an empty value.
    auto e = std::dynamic_pointer_cast<ExceptionObject>(self);
    return e ? Value(e->name) : Value();
  });
  exc->addMethod("reason", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto e = std::dynamic_pointer_cast<ExceptionObject>(self);
    return e ? Value(e->reason) : Value();
  });
  exc->addMethod("callStackSymbols", "@@:", [](const Id& self, Sel, const Args&) -> Value {
    auto e = std::dynamic_pointer_cast<ExceptionObject>(self);
    // Stays empty for a receiver that is not an ExceptionObject, so the caller gets a list either
    // way.
    List lines;
    if (e)
      for (const std::string& l : e->callStack) lines.push_back(l);
    return lines;
  });

  Class* bundle = registerClass("NSBundle", "NSObject");
  bundle->metaclass()->addMethod("bundlePathForClass:", "@@:#", [](const Id&, Sel, const Args& a) -> Value {
    if (a.empty()) return {};
    auto c = std::dynamic_pointer_cast<ClassObject>(a[0].asObject());
    return c ? Value(c->cls->bundlePath()) : Value();
  });
  registerFoundationBundleClasses();

  registerURLLoadingClasses();
}

}  // namespace sim
