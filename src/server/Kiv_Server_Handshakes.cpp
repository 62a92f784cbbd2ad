#include "server/Kiv_Server_Handshakes.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Platform_Wait.h"
#include "app/Kiv_Main_Loop.h"
#include "server/Kiv_Server_Door.h"

namespace {

// One step of one handshake: the socket goes to a worker and comes back.
struct Job {
    u64 connection_id = 0;
    Kiv_Socket socket;
    int result = 0;
    bool abandoned = false;  // under the mutex: the connection went, the worker closes the socket
};

}  // namespace

struct Kiv_Server_Handshakes {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<Job *> queued;  // under the mutex
    Array<Job *> finished;     // under the mutex
    bool stopping = false;     // under the mutex
    Array<std::thread> threads;
    // The loop's own.
    std::unordered_map<u64, Job *> away;  // by connection id, until taken back
    Array<u64> waiting;                   // connection ids whose peer spoke, not started for the rate
    std::unordered_map<std::string, Kiv_Handshake_Bucket> buckets;  // by network
    std::unordered_map<std::string, f64> started_lately;            // by address, decaying
    std::unordered_set<u64> started;                                // connection ids past their first step
    f64 started_lately_at = 0;
};

bool kiv_handshake_bucket_take(Kiv_Handshake_Bucket *b, f64 now, f64 per_second) {
    if (b->refilled_at < 0)
        b->tokens = per_second;
    else
        b->tokens = std::min(per_second, b->tokens + (now - b->refilled_at) * per_second);
    b->refilled_at = now;
    if (b->tokens < 1) return false;
    b->tokens -= 1;
    return true;
}

static void work(Kiv_Server_Handshakes *h) {
    for (;;) {
        Job *job = nullptr;
        {
            std::unique_lock lock(h->mutex);
            h->work.wait(lock, [&] { return h->stopping || !h->queued.empty(); });
            if (h->queued.empty()) return;
            job = h->queued.front();
            h->queued.pop_front();
        }
        // Never waits: the peer's bytes are there, or the step ends asking for more.
        job->result = kiv_network_handshake(&job->socket);
        bool abandoned = false;
        {
            std::lock_guard lock(h->mutex);
            abandoned = job->abandoned;
            if (!abandoned) h->finished.push_back(job);
        }
        if (abandoned) {
            kiv_network_close(&job->socket);
            delete job;
            continue;
        }
        kiv_loop_wake();
    }
}

static Kiv_Server_Handshakes *handshakes_of(Kiv_Server *server) {
    if (server->handshakes) return server->handshakes;
    auto *h = new Kiv_Server_Handshakes;
    s64 count = std::clamp<s64>((s64)std::thread::hardware_concurrency() / 4, 1, 4);
    for (s64 i = 0; i < count; i++) h->threads.emplace_back(work, h);
    server->handshakes = h;
    return h;
}

static Kiv_Connection *connection_of(Kiv_Server *server, u64 id) {
    for (Kiv_Connection *c : server->connections)
        if (c->id == id) return c;
    return nullptr;
}

// A connecting peer that has sent its part of the handshake (or gone).
static bool peer_spoke(const Kiv_Connection *c) {
    if (c->state != Kiv_Connection_State::CONNECTING || c->first_handshake_failure != 0 || !c->socket.ssl ||
        kiv_network_handshake_finished(c->socket))
        return false;
    Wait_Descriptor d{c->socket.handle.fd, true, false};
    return wait_for_descriptors(std::span<const Wait_Descriptor>(&d, 1), 0);
}

static void take_back_finished(Kiv_Server *server, Kiv_Server_Handshakes *h) {
    Array<Job *> done;
    {
        std::lock_guard lock(h->mutex);
        done.swap(h->finished);
    }
    for (Job *job : done) {
        h->away.erase(job->connection_id);
        Kiv_Connection *c = connection_of(server, job->connection_id);
        if (!c) {  // gone between the worker's end and now
            kiv_network_close(&job->socket);
            delete job;
            continue;
        }
        c->socket = std::move(job->socket);
        c->seconds_last_received = kiv_clock_seconds(c->clock);  // the step took the peer's bytes
        // A failure is the next update's to log and act on; a step that
        // asks for more waits for the peer here again.
        if (job->result != 0 && !kiv_network_would_block(job->result)) c->first_handshake_failure = job->result;
        delete job;
    }
}

void kiv_server_run_handshakes(Kiv_Server *server) {
    if (server->connections.empty() && !server->handshakes) return;
    Kiv_Server_Handshakes *h = handshakes_of(server);
    take_back_finished(server, h);
    const f64 now = kiv_tick_clock();
    // The addresses that started fewest lately go first: the crowd's
    // addresses do not hold a newcomer of their network behind them.
    const f64 decay = std::clamp(1.0 - (now - h->started_lately_at), 0.0, 1.0);
    for (auto it = h->started_lately.begin(); it != h->started_lately.end();) {
        it->second *= decay;
        it = it->second < 0.01 ? h->started_lately.erase(it) : std::next(it);
    }
    h->started_lately_at = now;
    h->waiting.clear();
    Array<Kiv_Connection *> ready;
    for (Kiv_Connection *c : server->connections)
        if (!h->away.count(c->id) && peer_spoke(c)) {
            c->seconds_last_received = kiv_clock_seconds(c->clock);  // under way, even while it waits for the rate
            ready.push_back(c);
        }
    std::stable_sort(ready.begin(), ready.end(), [&](const Kiv_Connection *a, const Kiv_Connection *b) {
        auto lately = [&](const Kiv_Connection *c) {
            auto it = h->started_lately.find(c->socket.host);
            return it == h->started_lately.end() ? 0.0 : it->second;
        };
        return lately(a) < lately(b);
    });
    bool queued = false;
    for (Kiv_Connection *c : ready) {
        // Only a first step costs the key's operation; the rest are let by.
        bool first = !h->started.count(c->id);
        if (first && !kiv_handshake_bucket_take(&h->buckets[kiv_address_prefix(c->socket.host)], now,
                                                KIV_HANDSHAKES_PER_PREFIX_PER_SECOND)) {
            h->waiting.push_back(c->id);
            continue;
        }
        if (first) {
            h->started_lately[c->socket.host] += 1;
            h->started.insert(c->id);
        }
        Job *job = new Job;
        job->connection_id = c->id;
        job->socket = std::move(c->socket);
        c->socket = Kiv_Socket{};
        c->socket.host = job->socket.host;  // the door and the log still name the peer
        c->socket.port = job->socket.port;
        h->away[c->id] = job;
        std::lock_guard lock(h->mutex);
        h->queued.push_back(job);
        queued = true;
    }
    if (queued) h->work.notify_all();
    // Networks quiet for a while keep no bucket.
    if (h->buckets.size() > 4096) h->buckets.clear();
}

bool kiv_server_handshake_pending(const Kiv_Server *server, const Kiv_Connection *c) {
    const Kiv_Server_Handshakes *h = server->handshakes;
    if (h && h->away.count(c->id) > 0) return true;
    // A failure, or an end, is the update's to report. One made untrusted
    // before its handshake ended gets none: a read would run it on the loop.
    bool waiting = c->state == Kiv_Connection_State::CONNECTING || c->state == Kiv_Connection_State::UNTRUSTED;
    return waiting && c->first_handshake_failure == 0 && c->socket.ssl && !kiv_network_handshake_finished(c->socket);
}

bool kiv_server_handshake_on_worker(const Kiv_Server *server, const Kiv_Connection *c) {
    return server->handshakes && server->handshakes->away.count(c->id) > 0;
}

bool kiv_server_handshake_waits_for_rate(const Kiv_Server *server, const Kiv_Connection *c) {
    const Kiv_Server_Handshakes *h = server->handshakes;
    return h && std::find(h->waiting.begin(), h->waiting.end(), c->id) != h->waiting.end();
}

void kiv_server_forget_handshake(Kiv_Server *server, Kiv_Connection *c) {
    Kiv_Server_Handshakes *h = server->handshakes;
    if (!h) return;
    std::erase(h->waiting, c->id);
    h->started.erase(c->id);
    auto it = h->away.find(c->id);
    if (it == h->away.end()) return;
    Job *job = it->second;
    h->away.erase(it);
    std::lock_guard lock(h->mutex);
    auto queued = std::find(h->queued.begin(), h->queued.end(), job);
    auto finished = std::find(h->finished.begin(), h->finished.end(), job);
    if (queued != h->queued.end() || finished != h->finished.end()) {
        if (queued != h->queued.end()) h->queued.erase(queued);
        if (finished != h->finished.end()) h->finished.erase(finished);
        kiv_network_close(&job->socket);
        delete job;
        return;
    }
    job->abandoned = true;  // on a worker now: it closes the socket
}

f64 kiv_server_handshake_seconds_to_next(const Kiv_Server *server) {
    const Kiv_Server_Handshakes *h = server->handshakes;
    if (!h || h->waiting.empty()) return std::numeric_limits<f64>::infinity();
    return 1.0 / KIV_HANDSHAKES_PER_PREFIX_PER_SECOND;
}

void kiv_server_handshakes_stop(Kiv_Server *server) {
    Kiv_Server_Handshakes *h = server->handshakes;
    if (!h) return;
    {
        std::lock_guard lock(h->mutex);
        h->stopping = true;
        // Queued steps are not run: their sockets are closed here.
        for (Job *job : h->queued) job->abandoned = true;
    }
    h->work.notify_all();
    for (std::thread &t : h->threads) t.join();
    for (Job *job : h->queued) {
        kiv_network_close(&job->socket);
        delete job;
    }
    for (Job *job : h->finished) {
        kiv_network_close(&job->socket);
        delete job;
    }
    delete h;
    server->handshakes = nullptr;
}
