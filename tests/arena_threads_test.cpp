// libxml2's arena is the thread's own: made on the thread's first parse and deleted when the
// thread ends. In the sanitizer build, where the leak check runs at exit, an arena that outlived
// its thread is reported as lost memory.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "extract.h"

namespace {

// A listing whose names and prices say which thread and which round made it, so that a tree
// built from another thread's memory cannot go unnoticed.
std::string listing(int thread, int round, int count)
{
    std::string page = "<html><body><ul>";
    for (int i = 0; i < count; ++i) {
        page += "<li class=\"product\"><h2>T" + std::to_string(thread) + " R" + std::to_string(round) + " #" +
                std::to_string(i) + "</h2><span class=\"price\">$" + std::to_string(i) + ".00</span><a href=\"/p/" +
                std::to_string(i) + "\">more</a></li>";
    }
    return page + "</ul></body></html>";
}

// How many products of the thread's rounds came back other than as written.
int wrong_products(int thread, int rounds, int count)
{
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto products = extract_products(parse_page(listing(thread, round, count)));
        if (!products || products->size() != static_cast<std::size_t>(count)) {
            wrong += count;
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const Product& product = (*products)[static_cast<std::size_t>(i)];
            const std::string n = std::to_string(i);
            wrong += product.name != "T" + std::to_string(thread) + " R" + std::to_string(round) + " #" + n ||
                     product.price != "$" + n + ".00" || product.url != "/p/" + n;
        }
    }
    return wrong;
}

}  // namespace

// Guards against threads parsing at the same time sharing one arena, and against the arena of
// a thread that ended being kept (a leak the sanitizer build reports) or deleted before the
// thread's last tree was freed. Threads are started in two waves, so that the second wave's
// arenas are made after the first wave's were deleted.
TEST(ArenaThreads, EachThreadParsesFromItsOwnArenaAndItGoesWithTheThread)
{
    constexpr int threads_per_wave = 6;
    constexpr int rounds = 4;
    constexpr int count = 1500;  // more than one arena block of tree per page
    for (int wave = 0; wave < 2; ++wave) {
        SCOPED_TRACE("wave " + std::to_string(wave));
        std::vector<int> wrong(threads_per_wave, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < threads_per_wave; ++t) {
            threads.emplace_back([&wrong, t, wave] { wrong[static_cast<std::size_t>(t)] = wrong_products(wave * 10 + t, rounds, count); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < threads_per_wave; ++t) {
            EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
        }
    }
    // The main thread's own arena is kept for the rest of the process, and still serves.
    EXPECT_EQ(wrong_products(99, rounds, count), 0);
}
