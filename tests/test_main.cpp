// The entry point of every test program: libxml2 and libcurl set up as kestrum sets them up, its
// allocator hooks in place before any test calls into either library.
#include <gtest/gtest.h>

#include "fetch.h"
#include "xml_arena.h"

int main(int argc, char** argv)
{
    const XmlLibrary xml_library;
    const CurlLibrary curl_library;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
