#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace brondle {

bool TDynamicLibrary::Load(const std::string& AName, std::string& AError) {
  // Every symbol bound now, so a library of the wrong release fails here and not in the
  // middle of a call; local, so its names cannot displace the program's own.
  FHandle = dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* reason = dlerror();
    AError = reason ? reason : "cannot load " + AName;
    return false;
  }
  return true;
}

void* TDynamicLibrary::Symbol(const char* AName) const { return FHandle ? dlsym(FHandle, AName) : nullptr; }

}  // namespace brondle
