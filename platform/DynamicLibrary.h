#pragma once

// A shared library loaded while the program runs, for code that only some runs need (the
// TLS engine): it costs nothing at start-up, and a library the machine lacks fails the one
// call that needs it instead of the whole program. Once loaded it stays for the rest of the
// process: such libraries register their own clean-up for the program's end, which must
// still find their code there. (POSIX systems; the Windows bindings load their system
// libraries themselves.)

#include <string>

namespace brondle {

class TDynamicLibrary {
 public:
  // Loads AName as the system's loader finds it. Answers false, with the system's reason in
  // AError, when it cannot.
  bool Load(const std::string& AName, std::string& AError);
  bool Loaded() const { return FHandle != nullptr; }
  // The address of an exported symbol; null when the library has none of that name.
  void* Symbol(const char* AName) const;

 private:
  void* FHandle = nullptr;
};

}  // namespace brondle
