// Puts a function of the test's own in place of a DLL function for the
// code of this executable, by its entry in the executable's import table,
// for as long as the patch lives: a test sees every call that the
// program's modules linked into it make to that function, with no hook in
// the program itself.
#ifndef DIRSPLIT_TESTS_IMPORT_PATCH_WINDOWS_H_
#define DIRSPLIT_TESTS_IMPORT_PATCH_WINDOWS_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

namespace test_support {

class import_patch {
 public:
  // Replaces the entry of `function`, imported by name from `dll`, with
  // `replacement`. found() says whether the executable imports it.
  import_patch(const char* dll, const char* function, void* replacement) {
    slot_ = find_slot(dll, function);
    if (slot_ == nullptr) return;
    original_ = *slot_;
    put(replacement);
  }
  import_patch(const import_patch&) = delete;
  import_patch& operator=(const import_patch&) = delete;
  ~import_patch() {
    if (slot_ != nullptr) put(original_);
  }

  [[nodiscard]] bool found() const { return slot_ != nullptr; }
  // The function the entry held before.
  [[nodiscard]] void* original() const { return original_; }

 private:
  static void** find_slot(const char* dll, const char* function) {
    auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (const auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
      if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
      // The names, and beside them the entries the calls go through.
      const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(
          base + entry->OriginalFirstThunk);
      auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
      for (; name->u1.AddressOfData != 0; ++name, ++slot) {
        if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
        const auto* by_name =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
          return reinterpret_cast<void**>(&slot->u1.Function);
        }
      }
    }
    return nullptr;
  }

  void put(void* function) {
    DWORD before = 0;
    if (VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &before) == 0) return;
    *slot_ = function;
    (void)VirtualProtect(slot_, sizeof *slot_, before, &before);
  }

  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace test_support

#endif  // DIRSPLIT_TESTS_IMPORT_PATCH_WINDOWS_H_
