// Links a launcher executable from the kit and a payload object.
//
//   <compiler> -o OUT <flags> <subsystem flag> payload.o <entry object>
//                resources.o -L<kit> <libs>
//
// payload.o comes first among the objects: the linker then puts its .rdata
// at the very start of the image's read-only data, where the launcher expects
// the payload (the C runtime's start-up objects have only .rdata$* sections,
// which the linker script sorts after plain .rdata).
#pragma once

#include <string>

#include "packer/kit.h"

namespace zorvan {

struct LinkInputs {
  std::string payload_object;
  std::string resources_object;  // the kit's, or one compiled for --icon
  bool console = false;          // console subsystem instead of GUI
  std::string output;
};

// The command line that link_executable runs; argv[0] is the kit's compiler driver.
std::vector<std::string> link_command(const Kit& kit, const std::string& gxx, const LinkInputs& inputs);

// Runs the link. Throws failure when the linker fails.
void link_executable(const Kit& kit, const LinkInputs& inputs);

}  // namespace zorvan
