// zorvan-pack: makes one-file Windows executables from a folder, and lists
// or extracts what a made one carries.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "packer/commands.h"
#include "packer/frame_compressor.h"
#include "packer/pack_error.h"

namespace {

constexpr char version_text[] = "zorvan-pack 2.1.0";

}  // namespace

// Works in two stages, each with its own error handling: first the command line is parsed and
// checked, where a fault exits with exit_bad_input, then the chosen command runs and its
// exceptions become exit codes. The options are bound to local variables, which app.parse fills
// in.
int main(int argc, char** argv) {
  using namespace zorvan;
  CLI::App app{"Packs a folder into a one-file Windows executable, and lists or extracts packed ones."};
  app.name("zorvan-pack");
  app.set_version_flag("--version", version_text);
  // Exactly one subcommand must be given; the dispatch at the end relies on it.
  app.require_subcommand(1, 1);

  BuildOptions build;
  auto* build_cmd = app.add_subcommand(
      "build",
      "Pack every file below --root into OUT.exe; --entry is the DLL whose run_code the executable calls.");
  // Neither --root nor --entry is marked required, because --raw-payload can stand in for both;
  // the combination is checked after parsing.
  auto* root = build_cmd->add_option("--root", build.root, "Folder to pack")->type_name("DIR");
  build_cmd->add_option("--entry", build.entry, "Entry DLL, relative to --root (exports run_code)")->type_name("NAME");
  auto* raw = build_cmd
                  ->add_option("--raw-payload", build.raw_payload,
                               "Embed FILE's bytes unchanged as the payload container (for testing the launcher)")
                  ->type_name("FILE");
  build_cmd->add_option("-o,--output", build.output, "Executable to write")->type_name("OUT.exe")->required();
  // A level given outside min_level to max_level is refused during parsing, before build_command
  // runs.
  build_cmd->add_option("--level", build.level, "zstd level, 1 (fast) to 22 (smallest); default 19")
      ->type_name("N")
      ->check(CLI::Range(min_level, max_level));
  build_cmd->add_flag("--console", build.console, "Console-subsystem executable instead of a GUI one");
  build_cmd->add_option("--icon", build.icon, "Icon of the executable")->type_name("FILE.ico");
  build_cmd->add_flag("-q,--quiet", build.quiet, "No progress line and no warnings");
  // Giving --raw-payload together with --root is a parse error.
  raw->excludes(root);

  std::string list_exe;
  auto* list_cmd = app.add_subcommand("list", "Print size<TAB>name of every entry of APP.exe, in payload order.");
  list_cmd->add_option("APP.exe", list_exe, "Packed executable")->required();

  std::string extract_exe, extract_dir;
  bool extract_quiet = false;
  auto* extract_cmd =
      app.add_subcommand("extract", "Write every entry of APP.exe below DIR, as the executable unpacks them.");
  extract_cmd->add_option("APP.exe", extract_exe, "Packed executable")->required();
  extract_cmd->add_option("DIR", extract_dir, "Folder to write into (made, with its parents, if missing)")->required();
  extract_cmd->add_flag("-q,--quiet", extract_quiet, "No warnings");
  // After the subcommands, which would otherwise inherit it.
  app.footer(
      "Examples:\n"
      "  zorvan-pack build --root dist --entry app.dll -o app.exe\n"
      "  zorvan-pack list app.exe\n"
      "  zorvan-pack extract app.exe unpacked\n"
      "Exit codes: 0 success, 2 bad usage or input, 1 anything else.\n"
      "Environment: ZORVAN_KIT_DIR (launcher kit folder), ZORVAN_MINGW_PREFIX (cross tools, e.g.\n"
      "/opt/mingw/bin/x86_64-w64-mingw32-).");

  // A first argument that is not an option has to be a command name. Checking it before the parser
  // does gives a message that lists the commands. An empty first argument also ends up here, as
  // unknown command ''.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string command = argv[1];
    if (command != "build" && command != "list" && command != "extract") {
      std::fprintf(stderr, "zorvan-pack: unknown command '%s' (commands: build, list, extract; see --help)\n",
                   command.c_str());
      return exit_bad_input;
    }
  }
  try {
    app.parse(argc, argv);
    // These rules span several options, so they are checked by hand once all values are known.
    // Throwing the parser's own error type sends them through the same handler as other usage
    // errors.
    if (build_cmd->parsed() && build.raw_payload.empty() && (build.root.empty() || build.entry.empty()))
      throw CLI::ValidationError("build needs --root and --entry, or --raw-payload");
    // Only --entry needs a test here, since --root is already excluded by the option itself.
    if (build_cmd->parsed() && !build.raw_payload.empty() && !build.entry.empty())
      throw CLI::ValidationError("--entry does not go with --raw-payload");
  } catch (const CLI::CallForHelp& e) {
    // Requests for help and version text arrive as exceptions derived from ParseError, so their
    // handlers must stand before that one; otherwise they would be reported as bad usage. app.exit
    // prints the text and returns the exit code.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The parser's own exit codes are not used; every usage error gives the documented code 2.
    std::fprintf(stderr, "zorvan-pack: %s (see zorvan-pack --help)\n", e.what());
    return exit_bad_input;
  }

  try {
    if (build_cmd->parsed()) return build_command(build);
    if (list_cmd->parsed()) return list_command(list_exe);
    // With exactly one subcommand parsed, and neither build nor list, extract is what remains.
    return extract_command(extract_exe, extract_dir, extract_quiet);
  } catch (const PackError& e) {
    // PackError is itself a std::exception, so it must be caught first to keep the exit code it
    // carries.
    std::fprintf(stderr, "zorvan-pack: %s\n", e.what());
    return e.code();
  } catch (const std::exception& e) {
    // Anything else, such as running out of memory, counts as a general failure.
    std::fprintf(stderr, "zorvan-pack: %s\n", e.what());
    return exit_failure;
  }
}
