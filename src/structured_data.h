// The page's structured data, JSON-LD and microdata, read into values once and shared by every
// extractor that needs them.
#pragma once

#include "document.h"
#include "jsonld.h"
#include "microdata.h"
#include "page_metadata.h"

struct StructuredData {
    JsonLd jsonld;
    Microdata microdata;
};

// The structured data of the page whose metadata says where it stands.
inline StructuredData read_structured_data(const Document& document, const PageMetadata& metadata)
{
    return {read_jsonld(document, metadata.jsonld_scripts), read_microdata(document, metadata.microdata_elements)};
}
