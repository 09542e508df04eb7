#pragma once

// A shared library loaded while the program runs, for code that only some runs need (the
// TLS engine, the hashes of a checked download): it costs nothing at start-up, and a library
// the machine lacks fails the one call that needs it instead of the whole program. Once
// loaded it stays for the rest of the process: such libraries register their own clean-up
// for the program's end, which must still find their code there. (POSIX systems; the
// Windows bindings load their system libraries themselves.)

#include <atomic>
#include <mutex>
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

// Points ASlot at the function AName of ALibrary. Answers false, with a reason naming
// ALibraryName and the function in AError, when the library has none of that name.
template <class TFunction>
bool BindFunction(const TDynamicLibrary& ALibrary, const char* ALibraryName, TFunction& ASlot, const char* AName,
                  std::string& AError) {
  ASlot = reinterpret_cast<TFunction>(ALibrary.Symbol(AName));
  if (ASlot != nullptr) return true;
  AError = std::string(ALibraryName) + " has no " + AName;
  return false;
}

// A library and a table of its functions, loaded and bound on the first call of Table and
// never again, whichever thread comes first. ABind fills the table from the loaded library
// (answering false with the reason when a function is missing); a call that failed leaves
// nothing behind, so a later one tries again.
template <class TTable>
class TLazyLibrary {
 public:
  using TBind = bool (*)(const TDynamicLibrary& ALibrary, TTable& ATable, std::string& AError);
  TLazyLibrary(const char* AName, TBind ABind) : FName(AName), FBind(ABind) {}

  // The bound table, or null with the reason in AError.
  const TTable* Table(std::string& AError) {
    if (FComplete.load(std::memory_order_acquire)) return &FTable;
    std::lock_guard<std::mutex> guard(FLock);
    if (FComplete.load(std::memory_order_relaxed)) return &FTable;
    if (!FLibrary.Loaded() && !FLibrary.Load(FName, AError)) return nullptr;
    TTable table;
    if (!FBind(FLibrary, table, AError)) return nullptr;
    FTable = table;
    FComplete.store(true, std::memory_order_release);
    return &FTable;
  }
  const char* Name() const { return FName; }

 private:
  const char* FName;
  TBind FBind;
  std::mutex FLock;
  std::atomic<bool> FComplete{false};
  TDynamicLibrary FLibrary;
  TTable FTable;
};

}  // namespace brondle
