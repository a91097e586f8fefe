// The payload that the packer linked into this executable.
#pragma once

// Placed by the packer at the very start of the read-only data; both symbols
// are fixed when the executable is linked.
extern "C" const unsigned char zorvan_payload[];
extern "C" const unsigned long long zorvan_payload_length;

// Opens the payload reader over the embedded payload (see payload_reader.h).
void open_payload();
