/*
 * Walks the tree depth first and appends a SourceFile for each accepted file, stopping with
 * bad_input at the first problem. scan_tree checks the root, then scan_folder carries three
 * parallel paths down: one for system calls, one for display and one for the payload. Folders get
 * no entry of their own, so an empty one leaves no trace in the result.
 */
#include "packer/tree_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "packer/name_rules.h"
#include "packer/pack_error.h"
#include "packer/utf.h"

namespace zorvan {

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

void scan_folder(const std::string& host, const std::string& display, const std::u16string& name,
                 std::vector<SourceFile>& files) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host.c_str()), ::closedir);
  if (!dir) throw bad_input(with_errno("cannot read folder " + host, errno));
  std::vector<std::string> children;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero before the loop.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") children.push_back(child);
  }
  if (errno != 0) throw bad_input(with_errno("cannot read folder " + host, errno));
  // Sorted, so the first refused file is the same on every run.
  std::sort(children.begin(), children.end());

  for (const auto& child : children) {
    const std::string child_host = host + "/" + child;
    const std::string child_display = display.empty() ? child : display + "/" + child;
    const auto component = utf8_to_utf16(child);
    if (!component) throw bad_input(printable(child_host) + ": the file name is not valid UTF-8");
    // Runs before the type is known, so folder names are held to the same rule as file names.
    if (auto problem = component_problem(*component))
      throw bad_input(printable(child_host) + ": refused name, " + *problem);
    const std::u16string child_name = name.empty() ? *component : name + u"\\" + *component;

    struct stat info;
    // lstat describes the link itself, which stat would hide. For a link, the stat below
    // overwrites info with the target's data, so the size, device and inode stored later are the
    // target's.
    if (::lstat(child_host.c_str(), &info) != 0) throw bad_input(with_errno("cannot read " + printable(child_host), errno));
    if (S_ISLNK(info.st_mode)) {
      if (::stat(child_host.c_str(), &info) != 0)
        throw bad_input(printable(child_host) + ": symbolic link to nothing (" + std::strerror(errno) + ")");
      // A link to a folder could lead back to one of its own parents and make the recursion
      // endless.
      if (S_ISDIR(info.st_mode))
        throw bad_input(printable(child_host) + ": symbolic link to a folder; only links to files are followed");
      if (!S_ISREG(info.st_mode))
        throw bad_input(printable(child_host) + ": symbolic link to " + kind_of(info.st_mode));
    }
    if (S_ISDIR(info.st_mode)) {
      scan_folder(child_host, child_display, child_name, files);
    } else if (S_ISREG(info.st_mode)) {
      // The whole backslash-separated name is checked here, after its single parts, and only for
      // files, since only their names go into the result.
      if (auto problem = name_problem(child_name))
        throw bad_input(printable(child_host) + ": refused name, " + *problem);
      // Found now, not halfway through compressing.
      if (::access(child_host.c_str(), R_OK) != 0) throw bad_input(with_errno("cannot read " + printable(child_host), errno));
      files.push_back({child_host, child_display, child_name, static_cast<uint64_t>(info.st_size),
                       static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
    } else {
      // Links cannot get here: their targets were narrowed to regular files above.
      throw bad_input(printable(child_host) + ": " + kind_of(info.st_mode) + "; only files and folders are packed");
    }
  }
}

}  // namespace

std::vector<SourceFile> scan_tree(const std::string& root) {
  struct stat info;
  // stat follows links, so the root itself may be a link to a folder, unlike the folders below it.
  if (::stat(root.c_str(), &info) != 0) throw bad_input(with_errno("root folder " + printable(root), errno));
  if (!S_ISDIR(info.st_mode)) throw bad_input("root " + printable(root) + " is not a folder");
  std::vector<SourceFile> files;
  // Trailing slashes are dropped so that "app//" gives "app/x" and not "app///x"; a lone "/" is
  // kept.
  std::string host = root;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  scan_folder(host, "", u"", files);
  return files;
}

}  // namespace zorvan
