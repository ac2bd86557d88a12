/*
 * Keeps `ready` sorted by the job each host would start, so that next() only takes its first
 * entry. Additions, starts and endings all go through change_host, which files the host again
 * under its new rank. Each job that next() hands out needs one finished() for its host, or that
 * host's place stays taken.
 */
#include "host_queues.h"

namespace batch {

namespace {

bool has_jobs(const HostQueues::Host& host) noexcept
{
    return !host.retries.empty() || !host.fresh.empty();
}

HostQueues::Rank rank_of(const HostQueues::Host& host) noexcept
{
    // False sorts before true, so a retry of index 9 goes before a fresh job of index 2. One queue
    // must hold a job.
    return host.retries.empty() ? HostQueues::Rank{true, host.fresh.front()->index}
                                : HostQueues::Rank{false, host.retries.front()->index};
}

}  // namespace

bool HostQueues::is_ready(const std::string& name, const Host& host) const noexcept
{
    return host.running < (multiplexing.contains(name) ? per_multiplexing_host : per_host) && has_jobs(host);
}

// Applies `change` to the host's entry, keeping `ready` true to it; a host with nothing queued or
// running is forgotten.
template <typename Change>
void HostQueues::change_host(const std::string& name, Change&& change)
{
    Host& host = hosts[name];
    // The old entry goes before the change, while the rank it was filed under can still be worked
    // out.
    if (is_ready(name, host)) {
        ready.erase(rank_of(host));
    }
    change(host);
    if (is_ready(name, host)) {
        ready.emplace(rank_of(host), name);
    } else if (host.running == 0 && !has_jobs(host)) {
        hosts.erase(name);
    }
}

void HostQueues::add(std::unique_ptr<Job> job)
{
    ++waiting;
    const std::string name = job->host;
    change_host(name, [&](Host& host) { host.fresh.push_back(std::move(job)); });
}

void HostQueues::add_retry(std::unique_ptr<Job> job)
{
    ++waiting;
    const std::string name = job->host;
    change_host(name, [&](Host& host) { host.retries.push_back(std::move(job)); });
}

std::unique_ptr<Job> HostQueues::next()
{
    if (ready.empty()) {
        return nullptr;
    }
    // A copy, since change_host erases the entry of `ready` that holds this name.
    const std::string name = ready.begin()->second;
    std::unique_ptr<Job> job;
    change_host(name, [&](Host& host) {
        auto& queue = host.retries.empty() ? host.fresh : host.retries;
        job = std::move(queue.front());
        queue.pop_front();
        ++host.running;
    });
    --waiting;
    return job;
}

void HostQueues::finished(const std::string& name)
{
    change_host(name, [](Host& host) { --host.running; });
}

void HostQueues::clear()
{
    hosts.clear();
    ready.clear();
    waiting = 0;
}

}  // namespace batch
