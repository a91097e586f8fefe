/*
 * Sorts light keys instead of the file records: each key holds folded name parts and a pointer to
 * its file, and the files are then copied out in key order behind the entry.
 */
#include "packer/entry_order.h"

#include <algorithm>
#include <tuple>

#include "packer/name_rules.h"

namespace zorvan {

namespace {

struct SortKey {
  std::u16string extension;
  std::u16string base;
  std::u16string folded;
  const SourceFile* file;
};

SortKey key_of(const SourceFile& file) {
  SortKey key;
  key.folded = fold_case(file.name);
  const size_t slash = key.folded.rfind(u'\\');
  key.base = key.folded.substr(slash == std::u16string::npos ? 0 : slash + 1);
  // Only the last dot counts: a base name of "a.tar.gz" has the extension "gz".
  const size_t dot = key.base.rfind(u'.');
  // A leading dot (".gitignore") starts a name, not an extension.
  if (dot != std::u16string::npos && dot != 0) key.extension = key.base.substr(dot + 1);
  key.file = &file;
  return key;
}

}  // namespace

void order_entries(std::vector<SourceFile>& files, const std::u16string& entry_name, EntryOrder order) {
  std::vector<SortKey> keys;
  keys.reserve(files.size());
  SourceFile entry;
  for (const auto& file : files) {
    if (file.name == entry_name) {
      entry = file;
    } else {
      keys.push_back(key_of(file));
    }
  }
  if (order == EntryOrder::by_extension) {
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
      // The unfolded name comes last to settle names that differ only in case, since std::sort
      // does not keep equal elements in input order.
      return std::tie(a.extension, a.base, a.folded, a.file->name) <
             std::tie(b.extension, b.base, b.folded, b.file->name);
    });
  } else {
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
      return std::tie(a.folded, a.file->name) < std::tie(b.folded, b.file->name);
    });
  }
  std::vector<SourceFile> ordered;
  ordered.reserve(files.size());
  ordered.push_back(std::move(entry));
  for (const auto& key : keys) ordered.push_back(*key.file);
  // Replaced only now, because the keys point into the old vector.
  files = std::move(ordered);
}

}  // namespace zorvan
