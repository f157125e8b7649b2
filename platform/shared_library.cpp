#include "platform/shared_library.h"

#include <dlfcn.h>

namespace korvelin {

SharedLibrary::~SharedLibrary() { Unload(); }

void SharedLibrary::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool SharedLibrary::Load(const std::string& file, std::string* error) {
  Unload();
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : file + ": cannot be loaded";
    return false;
  }
  return true;
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace korvelin
