#include "launcher/delete_tree.h"

#include <windows.h>

#include <cstdlib>

#include "common/fatal.h"
#include "common/path_buffer.h"

namespace {

// The longest path the system takes, in the \\?\ form, with its terminator.
constexpr size_t kLongPathCapacity = 32768;
// Every level adds at least two units (a backslash and a name), so this
// bounds the depth of any tree the system can hold.
constexpr size_t kMaxDepth = kLongPathCapacity / 2;

struct Walk {
  utf16_unit path[kLongPathCapacity];
  // Per open level: the search handle and the path length of its directory.
  HANDLE searches[kMaxDepth];
  size_t lengths[kMaxDepth];
  size_t depth;
  // One entry record for all levels: an entry is handled before the next one
  // is fetched, at any level.
  WIN32_FIND_DATAW entry;
  bool have_entry;
};

bool is_dot_entry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Starts the \\?\ form of |path|; false when it does not fit.
bool set_long_form(Walk* walk, const wchar_t* path) {
  walk->path[0] = 0;
  const wchar_t* rest = path;
  const wchar_t* prefix = L"\\\\?\\";
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') {
    prefix = L"";
  } else if (path[0] == L'\\' && path[1] == L'\\') {
    prefix = L"\\\\?\\UNC\\";
    rest = path + 2;
  }
  size_t need = utf16_length(prefix) + utf16_length(rest);
  if (need >= kLongPathCapacity) return false;
  path_append(walk->path, kLongPathCapacity, prefix);
  path_append(walk->path, kLongPathCapacity, rest);
  return true;
}

void cut_path(Walk* walk, size_t length) { walk->path[length] = 0; }

bool append_name(Walk* walk, const wchar_t* name) {
  size_t length = utf16_length(walk->path);
  if (length + 1 + utf16_length(name) >= kLongPathCapacity) return false;
  path_append_unit(walk->path, kLongPathCapacity, L'\\');
  path_append(walk->path, kLongPathCapacity, name);
  return true;
}

void remove_directory(const wchar_t* path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path);
}

void remove_file(const wchar_t* path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path);
}

// Opens the directory in walk->path as a new level. False when it cannot be
// listed (then it is removed as it is, which fails if it is not empty).
bool open_level(Walk* walk) {
  if (walk->depth == kMaxDepth) return false;
  size_t length = utf16_length(walk->path);
  if (length + 2 >= kLongPathCapacity) return false;
  path_append(walk->path, kLongPathCapacity, L"\\*");
  HANDLE search = FindFirstFileW(walk->path, &walk->entry);
  cut_path(walk, length);
  if (search == INVALID_HANDLE_VALUE) return false;
  walk->searches[walk->depth] = search;
  walk->lengths[walk->depth] = length;
  ++walk->depth;
  walk->have_entry = true;
  return true;
}

}  // namespace

void delete_tree(const wchar_t* path) {
  // On the heap: handler threads have small stacks, and this is 200 KiB.
  Walk* walk = static_cast<Walk*>(std::malloc(sizeof(Walk)));
  if (walk == nullptr) return;
  walk->depth = 0;
  walk->have_entry = false;
  if (!set_long_form(walk, path)) {
    std::free(walk);
    return;
  }

  DWORD root = GetFileAttributesW(walk->path);
  if (root == INVALID_FILE_ATTRIBUTES) {
    std::free(walk);
    return;
  }
  bool root_is_tree = (root & FILE_ATTRIBUTE_DIRECTORY) && !(root & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!root_is_tree || !open_level(walk)) {
    if (root & FILE_ATTRIBUTE_DIRECTORY) {
      remove_directory(walk->path, root);
    } else {
      remove_file(walk->path, root);
    }
    std::free(walk);
    return;
  }

  while (walk->depth > 0) {
    size_t top = walk->depth - 1;
    if (!walk->have_entry) walk->have_entry = FindNextFileW(walk->searches[top], &walk->entry);
    if (!walk->have_entry) {
      // The level is listed to its end: close it and remove the directory.
      FindClose(walk->searches[top]);
      cut_path(walk, walk->lengths[top]);
      walk->depth = top;
      remove_directory(walk->path, GetFileAttributesW(walk->path));
      if (walk->depth > 0) cut_path(walk, walk->lengths[walk->depth - 1]);
      continue;
    }
    walk->have_entry = false;
    if (is_dot_entry(walk->entry.cFileName)) continue;
    DWORD attributes = walk->entry.dwFileAttributes;
    if (!append_name(walk, walk->entry.cFileName)) continue;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: remove the link, never what it points at.
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_directory(walk->path, attributes);
      } else {
        remove_file(walk->path, attributes);
      }
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (open_level(walk)) continue;  // its entries come next
      remove_directory(walk->path, attributes);
    } else {
      remove_file(walk->path, attributes);
    }
    cut_path(walk, walk->lengths[walk->depth - 1]);
  }
  std::free(walk);
}
