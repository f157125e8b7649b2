// A shared library loaded while the program runs, for a library that only some runs need (so
// the others neither load it at start nor fail when it is not installed).
//
// Load binds all of the library's symbols at once and keeps them to it (RTLD_NOW | RTLD_LOCAL).
// A plain file name is looked up by the dynamic loader in the system's library folders, as for
// a library linked at build time; in a program with a capability the loader ignores
// LD_LIBRARY_PATH. The library stays loaded until the object goes (the loader counts the loads
// of one file, so two objects may hold the same library).
//
// Threading: Load and the destructor from one thread; Find from any number of threads at once.
// Not copyable.
#pragma once

#include <string>

namespace korvelin {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads `file`. False with `error` set to the loader's one-line reason; the object then holds
  // no library (one it held before is let go either way).
  bool Load(const std::string& file, std::string* error);
  bool loaded() const { return handle_ != nullptr; }

  // Points `*function` at the library's function `name`. False (and `*function` null) when no
  // library is loaded or it has no such symbol. The pointer is valid while the object holds
  // the library.
  template <typename Function>
  bool Find(const char* name, Function** function) const {
    *function = reinterpret_cast<Function*>(Symbol(name));
    return *function != nullptr;
  }

 private:
  void* Symbol(const char* name) const;
  void Unload();

  void* handle_ = nullptr;
};

}  // namespace korvelin
