// The entry point of every test program: libxml2 and libcurl set up as kestrum sets them up, its
// allocator hooks in place before any test calls into either library.
#include <gtest/gtest.h>

#include <cstdlib>

#include "curl_library.h"
#include "xml_arena.h"

int main(int argc, char** argv)
{
    // The tests talk to servers on the loopback interface only; a proxy in the environment would
    // get those requests instead, in this process and in every kestrum it starts.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    const XmlLibrary xml_library;
    const CurlLibrary curl_library;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
