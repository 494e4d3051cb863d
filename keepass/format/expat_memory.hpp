#pragma once
// Expat memory for documents that hold secrets: every block expat frees or
// moves is overwritten with zeros first, so no copy of the document's text is
// left in released heap memory.

// The expat builds this project links are built with DTD support; the header
// declares the entity-expansion limits only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

namespace tolvane::keepass {

// Pass to XML_ParserCreate_MM.
const XML_Memory_Handling_Suite& wiping_expat_memory() noexcept;

}  // namespace tolvane::keepass
