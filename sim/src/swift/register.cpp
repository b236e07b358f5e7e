// Registration of the Swift runtime's classes and of the functions and
// descriptors readers find by name.
#include "internal.h"

extern "C" const void* simSwiftConformsToProtocol(const void* type, const void* protocol);
extern "C" uintptr_t simCFGetTypeID(const void* object);

namespace sim::swift {

void registerViewGraphSymbols();

void registerSwiftRuntime() {
  cfTypeClass();
  defineSymbol("swift_conformsToProtocol", reinterpret_cast<void*>(&simSwiftConformsToProtocol));
  defineSymbol("$s7SwiftUI4ViewMp", const_cast<void*>(protocolDescriptor("SwiftUI.View")));
  defineSymbol("CFGetTypeID", reinterpret_cast<void*>(&simCFGetTypeID));
  registerViewGraphSymbols();
}

}  // namespace sim::swift
