// Helpers shared by the Windows-side unit tests: environment variables that
// are put back after a test, and a scratch directory on the real file system.
//
// Include it after the project's headers: windows.h renames
// abnormal_termination through a macro of its own.
#pragma once

#include <windows.h>

#include <string>

namespace zorvan_test {

// The current value of |name|, and whether it is set at all.
struct VariableState {
  bool set = false;
  std::wstring value;
};

inline VariableState read_variable(const wchar_t* name) {
  VariableState state;
  std::wstring buffer(65536, L'\0');
  SetLastError(0);
  DWORD length = GetEnvironmentVariableW(name, &buffer[0], static_cast<DWORD>(buffer.size()));
  state.set = length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (length < buffer.size()) buffer.resize(length);
  state.value = buffer;
  return state;
}

// Saves a variable on construction and restores (or removes) it on
// destruction, so that tests can change the process environment freely.
class ScopedVariable {
 public:
  explicit ScopedVariable(const wchar_t* name) : name_(name), saved_(read_variable(name)) {}
  ScopedVariable(const wchar_t* name, const wchar_t* value) : ScopedVariable(name) {
    SetEnvironmentVariableW(name_.c_str(), value);
  }
  ~ScopedVariable() {
    SetEnvironmentVariableW(name_.c_str(), saved_.set ? saved_.value.c_str() : nullptr);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  VariableState saved_;
};

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes away. |path()| has no trailing
// backslash.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const wchar_t* stem) {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, length);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    for (unsigned attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
      std::wstring candidate = base + L"\\" + stem + L" " + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(GetTickCount() + attempt);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
  }
  ~TemporaryDirectory() {
    if (!path_.empty()) remove_tree(path_);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::wstring& path() const { return path_; }
  bool valid() const { return !path_.empty(); }

 private:
  static void remove_tree(const std::wstring& directory) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = directory + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove_tree(child);
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
  }

  std::wstring path_;
};

// Creates an empty file; true on success.
inline bool create_empty_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace zorvan_test
