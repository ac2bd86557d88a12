// measure RUNS URL PROGRAM...: runs every PROGRAM with URL as its last argument, RUNS times each,
// taking turns (the order reversed every other round, after one warm-up round that is not
// counted), with standard output sent to /dev/null. A PROGRAM is a path, optionally followed by
// arguments of its own, all in one word separated by spaces: "bench/floor --parses 6" runs
// `bench/floor --parses 6 URL`. (So neither the path nor an argument can hold a space; no quoting.)
// Prints one line per program, in the order given:
//   PROGRAM <tab> median wall ms <tab> median CPU ms (user + system) <tab> median peak RSS KiB
// Exits 1, saying which, when a program cannot be started or does not exit with status 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
    double rss_kib = 0;
};

double milliseconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A PROGRAM as given, and the words it is run with: its path, its own arguments, then the URL.
struct Program {
    std::string given;
    std::vector<std::string> words;
};

Program split_program(const std::string& given, const std::string& url)
{
    Program program{given, {}};
    std::istringstream words{given};
    for (std::string word; words >> word;) {
        program.words.push_back(word);
    }
    program.words.push_back(url);
    return program;
}

// One run of the program; false when it could not be started or failed.
bool run_once(const Program& program, Sample& sample)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = program.words;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const double start = now_ms();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "measure: cannot start %s\n", program.given.c_str());
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return false;
    }
    sample.wall_ms = now_ms() - start;
    sample.cpu_ms = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    sample.rss_kib = static_cast<double>(usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measure: %s %s did not exit with status 0\n", program.given.c_str(),
                     program.words.back().c_str());
        return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc >= 4 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fputs("Usage: measure RUNS URL PROGRAM...\n", stderr);
        return 2;
    }
    const std::string url = argv[2];
    std::vector<Program> programs;
    for (int arg = 3; arg < argc; ++arg) {
        programs.push_back(split_program(argv[arg], url));
        if (programs.back().words.size() < 2) {
            std::fputs("measure: a PROGRAM is empty\n", stderr);
            return 2;
        }
    }
    std::vector<std::vector<Sample>> samples(programs.size());

    for (int round = 0; round <= runs; ++round) {
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::size_t which = round % 2 == 0 ? turn : programs.size() - 1 - turn;
            Sample sample;
            if (!run_once(programs[which], sample)) {
                return 1;
            }
            if (round > 0) {
                samples[which].push_back(sample);
            }
        }
    }

    for (std::size_t which = 0; which < programs.size(); ++which) {
        std::vector<double> wall, cpu, rss;
        for (const Sample& sample : samples[which]) {
            wall.push_back(sample.wall_ms);
            cpu.push_back(sample.cpu_ms);
            rss.push_back(sample.rss_kib);
        }
        std::printf("%s\t%.2f\t%.2f\t%.0f\n", programs[which].given.c_str(), median(wall), median(cpu),
                    median(rss));
    }
    return 0;
}
