// Opens the payload of a packed executable for reading. The executable
// carries no symbols, so the payload is found where the link put it: at the
// start of the image's .rdata section.
#pragma once

#include <memory>
#include <string>

#include "packer/container.h"
#include "packer/frame_decoder.h"
#include "packer/mapped_file.h"

namespace zorvan {

class EmbeddedPayload {
 public:
  // Maps the executable and finds its container. Throws bad_input naming
  // the file when it is not a packed executable or its payload is damaged.
  explicit EmbeddedPayload(const std::string& executable);

  // A decoder over the payload's frame, valid while this object lives.
  FrameDecoder& decoder() { return *decoder_; }

 private:
  MappedFile file_;
  ContainerView container_;
  std::unique_ptr<FrameDecoder> decoder_;
};

}  // namespace zorvan
