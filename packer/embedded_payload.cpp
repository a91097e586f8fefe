/*
 * Turns a path into a readable payload: it finds .rdata in the mapped file, checks the container
 * there and decodes its frame in place.
 */
#include "packer/embedded_payload.h"

#include "packer/pack_error.h"
#include "packer/pe_reader.h"

namespace zorvan {

EmbeddedPayload::EmbeddedPayload(const std::string& executable) : file_(executable) {
  PeImage image;
  if (auto problem = read_pe_image(file_.data(), file_.size(), image)) throw bad_input(executable + ": " + *problem);
  const PeSection* rdata = image.find_section(".rdata");
  if (!rdata) throw bad_input(executable + ": no payload found (the image has no .rdata section)");
  if (auto problem = locate_container(file_.data() + rdata->raw_offset, rdata->raw_size, container_))
    throw bad_input(executable + ": " + *problem);
  // The decoder points into file_, which is declared earlier and so destroyed later.
  decoder_ = std::make_unique<FrameDecoder>(container_.frame, container_.frame_bytes);
}

}  // namespace zorvan
