// Reading the kit and forming the link: the payload object must be the first
// object on the command line, or its .rdata would not start the image's
// read-only data.
#include <gtest/gtest.h>
#include <unistd.h>

#include "packer/kit.h"
#include "packer/link.h"
#include "packer/pack_error.h"
#include "test_support.h"

namespace zorvan {
namespace {

// The three objects are empty files: link_command only forms the arguments and nothing here runs a
// linker, so their content does not matter.
void write_kit(const zorvan_test::TempFolder& t, const std::string& kit_txt) {
  zorvan_test::write_file(t / "kit.txt", kit_txt);
  for (const char* object : {"entry_gui.o", "entry_console.o", "resources.o"}) zorvan_test::write_file(t / object, "");
}

// The gui line has its option before the object and the console line has it after, so the link
// test also shows that the order within a line does not reach the command.
const char kit_txt[] =
    "# comment\n"
    "triple=x86_64-w64-mingw32\n"
    "compiler=x86_64-w64-mingw32-g++-posix\n"
    "flags=-municode -static -Wl,--no-insert-timestamp\n"
    "gui=-mwindows entry_gui.o\n"
    "console=entry_console.o -mconsole\n"
    "libs=-lcore -lkernel32\n"
    "company=Vantorelline\n";

TEST(Kit, LinkPutsThePayloadFirstAndTheEntryAfterIt) {
  zorvan_test::TempFolder t;
  write_kit(t, kit_txt);
  const Kit kit = read_kit(t.path());
  // What is left of the compiler= value once the triple and the hyphen after it are taken off the
  // front.
  EXPECT_EQ(kit.compiler_tool, "g++-posix");
  for (const bool console : {false, true}) {
    LinkInputs inputs;
    inputs.payload_object = "/s/payload.o";
    inputs.resources_object = "/s/resources.o";
    inputs.console = console;
    inputs.output = "/o/app.exe";
    const auto argv = link_command(kit, "/usr/bin/cc", inputs);
    // In both modes the subsystem option goes ahead of the payload and the entry object behind it,
    // now with the kit folder's path. Libraries come last because the GNU linker searches an
    // archive only for symbols still undefined when it gets there.
    const std::vector<std::string> expected = {
        "/usr/bin/cc", "-o", "/o/app.exe", "-municode", "-static", "-Wl,--no-insert-timestamp",
        console ? "-mconsole" : "-mwindows", "/s/payload.o", t / (console ? "entry_console.o" : "entry_gui.o"),
        "/s/resources.o", "-L" + t.path(), "-lcore", "-lkernel32"};
    EXPECT_EQ(argv, expected);
  }
}

// Each case has its own TempFolder, so files of one cannot satisfy the next. FAIL() is reached
// only if read_kit accepts the kit; otherwise the handler checks that the message names what is
// lacking.
TEST(Kit, MissingPiecesAreNamed) {
  {
    zorvan_test::TempFolder t;
    try {
      read_kit(t.path());
      FAIL() << "no kit.txt accepted";
    } catch (const PackError& e) {
      EXPECT_EQ(e.code(), exit_failure);
      EXPECT_NE(std::string(e.what()).find(t / "kit.txt"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("ZORVAN_KIT_DIR"), std::string::npos) << e.what();
    }
  }
  {
    zorvan_test::TempFolder t;
    write_kit(t, "triple=x\nflags=\ngui=entry_gui.o\nconsole=entry_console.o\n");  // no libs=
    try {
      read_kit(t.path());
      FAIL() << "kit.txt without libs accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find("libs="), std::string::npos) << e.what();
    }
  }
  {
    zorvan_test::TempFolder t;
    // A whole kit is written first, so the object removed next is the one thing that can make
    // read_kit throw.
    write_kit(t, kit_txt);
    ::unlink((t / "entry_console.o").c_str());
    try {
      read_kit(t.path());
      FAIL() << "kit without entry_console.o accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find("entry_console.o"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zorvan
