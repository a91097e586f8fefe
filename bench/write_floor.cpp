// Write floor: writes the files of a payload, with their sizes, from memory,
// through the calls the launcher makes (CreateDirectoryW once per directory,
// parents first; CreateFileW with CREATE_ALWAYS; WriteFile in pieces of
// 32 KiB; CloseHandle), and nothing else. Its time is what the file system
// alone costs for that tree.
//
// Usage: bench_write_floor MANIFEST FOLDER
//   MANIFEST  UTF-8 text, one entry per line: "<size>\t<name>\n", the name
//             backslash-separated below FOLDER, in payload order
//   FOLDER    absolute path of a folder to create (its parent must exist)
// Prints "files=<n>" and "bytes=<n>"; exit code 0, or 3 on any failure.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_output.h"

namespace {

// The launcher's piece size.
constexpr DWORD kChunkSize = 32768;

unsigned char chunk_buffer[kChunkSize];

struct Entry {
  uint64_t size;
  std::wstring name;
};

std::vector<Entry> read_manifest(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open the manifest");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) fail("cannot size the manifest");
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) || got != text.size()) {
    fail("cannot read the manifest");
  }
  CloseHandle(file);

  std::vector<Entry> entries;
  size_t at = 0;
  while (at < text.size()) {
    size_t tab = text.find('\t', at);
    size_t end = text.find('\n', at);
    if (tab == std::string::npos || end == std::string::npos || tab > end) fail("bad manifest line");
    Entry entry;
    entry.size = std::strtoull(text.c_str() + at, nullptr, 10);
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data() + tab + 1, static_cast<int>(end - tab - 1), nullptr, 0);
    entry.name.resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, text.data() + tab + 1, static_cast<int>(end - tab - 1), entry.name.data(), units);
    entries.push_back(std::move(entry));
    at = end + 1;
  }
  return entries;
}

std::unordered_set<std::wstring> made_directories;

// Creates |directory| and its missing parents below the root, each once.
void make_directory(const std::wstring& directory, size_t root_length) {
  if (directory.size() <= root_length || made_directories.count(directory)) return;
  size_t cut = directory.rfind(L'\\');
  if (cut != std::wstring::npos && cut > root_length) make_directory(directory.substr(0, cut), root_length);
  if (!CreateDirectoryW(directory.c_str(), nullptr)) fail("cannot create a directory");
  made_directories.insert(directory);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) fail("usage: bench_write_floor MANIFEST FOLDER");
  std::vector<Entry> entries = read_manifest(argv[1]);
  std::wstring root = argv[2];
  if (!CreateDirectoryW(root.c_str(), nullptr)) fail("cannot create the folder");
  for (size_t i = 0; i < kChunkSize; ++i) chunk_buffer[i] = static_cast<unsigned char>(i * 7);

  uint64_t bytes = 0;
  std::wstring path;
  for (const Entry& entry : entries) {
    path = root + L'\\' + entry.name;
    size_t cut = path.rfind(L'\\');
    make_directory(path.substr(0, cut), root.size());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot create a file");
    uint64_t remaining = entry.size;
    while (remaining > 0) {
      DWORD n = remaining < kChunkSize ? static_cast<DWORD>(remaining) : kChunkSize;
      DWORD written = 0;
      if (!WriteFile(file, chunk_buffer, n, &written, nullptr) || written != n) fail("cannot write a file");
      remaining -= n;
    }
    CloseHandle(file);
    bytes += entry.size;
  }
  report_value("files", entries.size());
  report_value("bytes", bytes);
  return 0;
}
