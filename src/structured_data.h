// The page's structured data, JSON-LD and microdata, read into values once and shared by every
// extractor that needs them.
#pragma once

#include "document.h"
#include "jsonld.h"
#include "microdata.h"

struct StructuredData {
    JsonLd jsonld;
    Microdata microdata;
};

inline StructuredData read_structured_data(const Document& document)
{
    return {read_jsonld(document), read_microdata(document)};
}
