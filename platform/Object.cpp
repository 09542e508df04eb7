/*
 * Turns C++ runtime type information into a plain class name. ClassName passes the dynamic type of
 * the object to ClassNameOf, which demangles the name where the compiler's library can and then
 * strips what stands before it.
 */
#include "platform/Object.h"

#include <cstdlib>
#include <memory>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define BRONDLE_HAVE_CXXABI 1
#endif

namespace brondle {

std::string TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

std::string ClassNameOf(const std::type_info& AType) {
  const char* raw = AType.name();
  std::string name = raw;
#ifdef BRONDLE_HAVE_CXXABI
  int status = 0;
  // The demangler returns memory from malloc, so it is released with free.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) name = demangled.get();
#endif
  // Drop namespaces (and the "class " prefix some compilers put in front).
  const size_t colon = name.rfind("::");
  // "brondle::TStringList" is cut after the last "::" and leaves "TStringList".
  if (colon != std::string::npos) name.erase(0, colon + 2);
  const size_t space = name.rfind(' ');
  if (space != std::string::npos) name.erase(0, space + 1);
  return name;
}

}  // namespace brondle
