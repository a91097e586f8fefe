// build: scan, check everything, compress into the payload object, link, and
// move the executable into place. Nothing is written before every check has
// passed, and the output appears only whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "packer/commands.h"
#include "packer/coff_object.h"
#include "packer/container.h"
#include "packer/entry_order.h"
#include "packer/frame_compressor.h"
#include "packer/kit.h"
#include "packer/link.h"
#include "packer/mapped_file.h"
#include "packer/name_rules.h"
#include "packer/input_file.h"
#include "packer/pack_error.h"
#include "packer/pe_reader.h"
#include "packer/progress.h"
#include "packer/resources.h"
#include "packer/scratch_files.h"
#include "packer/tree_compression.h"
#include "packer/tree_scan.h"
#include "packer/utf.h"

namespace zorvan {

namespace {

constexpr size_t read_chunk_bytes = 1 << 20;

// Gives a typed entry path the form that scanned names have, so that find_entry can compare them
// directly: "./sub/app.dll" becomes "sub\app.dll" in UTF-16. Slashes are turned first, so the loop
// has one spelling of the leading dot to strip, however often it is repeated.
std::u16string entry_name_of(const std::string& entry) {
  std::string name = entry;
  for (auto& c : name)
    if (c == '/') c = '\\';
  while (name.compare(0, 2, ".\\") == 0) name.erase(0, 2);
  auto utf16 = utf8_to_utf16(name);
  if (!utf16) throw bad_input("entry " + printable(entry) + " is not valid UTF-8");
  return *utf16;
}

// The result refers to an element of |files|, so it holds only while the vector is neither changed
// nor reordered. No match throws.
const SourceFile& find_entry(const std::vector<SourceFile>& files, const std::string& entry,
                             const std::string& root) {
  // "--root dist --entry dist/app.dll" means app.dll too.
  std::string relative = entry;
  // The prefix is compared as text, without trailing slashes: root "dist/" becomes "dist", and
  // "dist/app.dll" is cut to "app.dll". The slash added for the comparison keeps "dist2/app.dll"
  // whole.
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (relative.compare(0, prefix.size() + 1, prefix + "/") == 0) relative.erase(0, prefix.size() + 1);
  const std::u16string wanted = entry_name_of(relative);
  for (const auto& file : files)
    if (file.name == wanted) return file;
  // A name that differs only in case still ends the build; this pass merely finds the spelling to
  // suggest.
  for (const auto& file : files)
    if (fold_case(file.name) == fold_case(wanted))
      throw bad_input("entry " + printable(entry) + " not found in " + printable(root) + " (did you mean " +
                      printable(file.display) + "?)");
  throw bad_input("entry " + printable(entry) + " not found in " + printable(root));
}

void check_entry_dll(const SourceFile& entry) {
  const MappedFile file(entry.path);
  PeImage image;
  // The second check runs only on an image that was read without a problem, so the message carries
  // the first problem found.
  auto problem = read_pe_image(file.data(), file.size(), image);
  if (!problem) problem = entry_dll_problem(image);
  if (problem) throw bad_input("entry " + printable(entry.path) + " cannot be loaded by the launcher: " + *problem);
}

// Finds an output folder that is missing or read-only before the long work
// (PendingOutput makes the definite check when it creates its file).
void check_output_folder(const std::string& output) {
  // Three cases: "app.exe" gives ".", "/app.exe" gives "/", and "out/app.exe" gives "out". Without
  // the middle one the folder would be an empty string.
  const size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) throw bad_input(with_errno("output folder " + printable(folder), errno));
  if (!S_ISDIR(info.st_mode)) throw bad_input("output folder " + printable(folder) + " is not a folder");
  if (::access(folder.c_str(), W_OK) != 0)
    throw bad_input(with_errno("output folder " + printable(folder) + " cannot be written", errno));
  // An output that does not exist yet makes stat fail and passes; an existing file passes too, and
  // only a folder is refused.
  if (::stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw bad_input("output " + printable(output) + " is a folder");
}

// Drops the output from the files when it lies in the tree (`-o dist/app.exe`
// with `--root dist`): a second build would otherwise pack the first.
void skip_output(std::vector<SourceFile>& files, const std::string& output, bool quiet) {
  struct stat info;
  if (::stat(output.c_str(), &info) != 0) return;
  // Compares device and inode rather than paths, so the output is recognised however its path is
  // spelled, also through a link.
  const auto is_output = [&](const SourceFile& f) {
    return f.device == static_cast<uint64_t>(info.st_dev) && f.inode == static_cast<uint64_t>(info.st_ino);
  };
  for (const auto& f : files)
    if (is_output(f) && !quiet)
      std::fprintf(stderr, "zorvan-pack: warning: not packing %s, the output itself\n", printable(f.path).c_str());
  files.erase(std::remove_if(files.begin(), files.end(), is_output), files.end());
}

void check_names(const std::vector<SourceFile>& files, bool quiet) {
  // A name that NameSet refuses ends the build even when |quiet| is set; only the warnings below
  // are silenced.
  NameSet names;
  for (const auto& file : files)
    if (auto problem = names.add(file.name)) throw bad_input(printable(file.path) + ": " + *problem);
  if (quiet) return;
  const SourceFile* longest = nullptr;
  size_t over_legacy = 0;
  for (const auto& file : files) {
    // The room is signed, and the limit is cast to long to keep the comparison signed: a negative
    // room must count as too small, not as a huge unsigned number.
    const long room = temp_room_units(file.name.size());
    if (room < static_cast<long>(temp_room_warning_units))
      std::fprintf(stderr,
                   "zorvan-pack: warning: %s: the name is %zu units long, which leaves %ld units for the "
                   "temporary directory (limit %zu units for the whole path)\n",
                   printable(file.display).c_str(), file.name.size(), room, max_target_path_units);
    if (file.name.size() > legacy_safe_name_units) {
      ++over_legacy;
      if (!longest || file.name.size() > longest->name.size()) longest = &file;
    }
  }
  // Set exactly when over_legacy is above zero; of several equally long names the first one is
  // shown.
  if (longest)
    std::fprintf(stderr,
                 "zorvan-pack: warning: %zu name(s) longer than %zu units, the longest %s (%zu units): with a "
                 "typical TEMP their paths pass %zu units, which Windows refuses unless long paths are enabled\n",
                 over_legacy, legacy_safe_name_units, printable(longest->display).c_str(), longest->name.size(),
                 legacy_path_units);
}

// Writes the container of `files` (magic, frame, trailer) into object.
void write_tree_container(const std::vector<SourceFile>& files, const CompressionOptions& options,
                          PayloadObjectWriter& object, Progress& progress) {
  object.append(container_magic, container_magic_bytes);
  const uint64_t frame_bytes =
      compress_tree(files, options, [&](const char* data, size_t n) { object.append(data, n); }, &progress);
  // The trailer comes last because it is built from the frame's size, which is known only when
  // compress_tree has returned.
  object.append(container_trailer(frame_bytes).data(), container_trailer_bytes);
}

// Copies the file unchanged in pieces of up to 1 MiB until a read returns 0. No magic or trailer
// is added, unlike in write_tree_container.
void write_raw_container(const std::string& path, PayloadObjectWriter& object) {
  InputFile input(path);
  std::unique_ptr<char[]> buffer(new char[read_chunk_bytes]);
  while (const size_t got = input.read(buffer.get(), read_chunk_bytes)) object.append(buffer.get(), got);
}

}  // namespace

int build_command(const BuildOptions& options) {
  const bool raw = !options.raw_payload.empty();

  // Checks, cheapest first; nothing is written until all have passed.
  check_output_folder(options.output);
  const Kit kit = load_kit();
  // The result is not used; the call stands here so that a problem with the tool shows before the
  // long work.
  cross_tool(kit, kit.compiler_tool);
  if (!options.icon.empty()) {
    if (auto problem = icon_problem(options.icon)) throw bad_input("icon " + options.icon + " " + *problem);
    cross_tool(kit, "windres");
  }
  std::vector<SourceFile> files;
  if (raw) {
    const MappedFile probe(options.raw_payload);  // exists and is a regular file
    if (probe.size() > max_container_bytes)
      throw bad_input("raw payload " + options.raw_payload + " is larger than an executable can carry");
  } else {
    files = scan_tree(options.root);
    // Has to come before find_entry: erasing elements later would invalidate the reference it
    // returns. It also means that the output itself can't be picked as the entry.
    skip_output(files, options.output, options.quiet);
    const SourceFile& entry = find_entry(files, options.entry, options.root);
    check_entry_dll(entry);
    // A copy, because choose_entry_order may change |files|, and |entry| could then refer to a
    // different file.
    const std::u16string entry_name = entry.name;
    check_names(files, options.quiet);
    Progress note(progress_wanted(options.quiet));
    // Level 0 stands for "not given" and selects default_level here; further down it leaves the
    // default of CompressionOptions in place.
    choose_entry_order(files, entry_name, options.level ? options.level : default_level, &note);
  }

  // The long work, into scratch files; then the one rename.
  install_scratch_cleanup();
  // Created after the cleanup is installed, so that the cleanup is in place before the first
  // temporary file exists.
  PendingOutput output(options.output);
  ScratchFolder scratch;
  PayloadObjectWriter object(scratch.file("payload.o"));
  if (raw) {
    write_raw_container(options.raw_payload, object);
  } else {
    CompressionOptions compression;
    if (options.level) compression.level = options.level;
    Progress progress(progress_wanted(options.quiet));
    write_tree_container(files, compression, object, progress);
  }
  // Has to precede link_executable, which gets the object only as a path and needs the file
  // complete.
  object.finish();

  LinkInputs link;
  link.payload_object = scratch.path() + "/payload.o";
  link.resources_object = kit.dir + "/resources.o";
  if (!options.icon.empty()) {
    // The returned paths are dropped: the calls tell |scratch| about the names, as for payload.o,
    // before compile_resources_with_icon, which is given just the folder's path, works there.
    scratch.file("launcher.rc");
    scratch.file("launcher.manifest");
    scratch.file("launcher.ico");
    scratch.file("resources.o");
    link.resources_object = compile_resources_with_icon(kit, options.icon, scratch.path());
  }
  link.console = options.console;
  // The linker writes to the temporary path. The requested name is touched only by commit, which
  // is reached only if link_executable has not thrown.
  link.output = output.temp_path();
  link_executable(kit, link);
  output.commit();
  return exit_success;
}

}  // namespace zorvan
