/*
 * Hands the linked-in container, magic and trailer included, to the streaming reader, before any
 * read.
 */
#include "payload/embedded_payload.h"

#include "payload/payload_reader.h"

void open_payload() { open_payload_region(zorvan_payload, zorvan_payload_length); }
