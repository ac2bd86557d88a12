// kestrum as a user runs it: arguments, standard output bytes, standard error, exit status.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "run_process.h"

TEST(Cli, ReportsAPageServedOverHttp)
{
    LoopbackServer server;
    server.serve("/", http_response(200, "<html><head><title>Hi</title></head><body><h1>Big</h1></body></html>"));
    const ProcessResult run = run_kestrum({server.url("/")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "{\"url\":\"" + server.url("/") +
                           "\",\"title\":\"Hi\",\"h1\":\"Big\",\"meta\":null,\"og\":null,"
                           "\"jsonld_product\":null,\"products\":null}\n");
}
