#include "workspace/Kiv_Ws_Scan_Listing.h"

#include <algorithm>

#include "Flat_Table/Flat_Table.h"
#include "Platform/Platform_Threads.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"

// A batch aims at this many entries: a few hundred kilobytes of listings,
// enough to keep every thread busy for a while, and the most that waits
// untaken is kept near this (a scan's memory rises with what it holds ahead).
static constexpr s64 BATCH_ENTRIES = 8192;
// Past this many entries listed and not taken, no batch begins until the
// scan has caught up.
static constexpr s64 WAITING_ENTRIES_LIMIT = 2 * BATCH_ENTRIES;
// A batch expected to hold fewer entries than this is no work for threads
// (starting them costs more): a small tree is listed as the scan goes.
static constexpr s64 ENTRIES_WORTH_THREADS = 1024;
static constexpr s64 MOST_FOLDERS_IN_A_BATCH = 512;
// Most of a listing's time is its stat calls, which run side by side up to
// about this many threads; more contend for the folders' locks.
static constexpr s64 MOST_LISTING_THREADS = 12;

struct Kiv_Scan_Listings {
    // The rules the listings ahead decide by, copied: the workspace's may be
    // read again while a batch is on its way.
    std::shared_ptr<const Array<Kiv_Path_Match_Entry>> rules;
    std::unique_ptr<Work_Pool, void (*)(Work_Pool *)> pool{nullptr, nullptr};
    // The batch on its way: the pool's from its begin to its join.
    Array<Kiv_Folder_Listing> batch;
    Table<std::string, size_t> in_batch;  // path -> slot
    // Joined, not taken yet.
    Table<std::string, Kiv_Folder_Listing> waiting;
    s64 waiting_entries = 0;
    // Folders reported together, after those the frames ask for.
    Array<std::string> queued;
    size_t queued_asked = 0;
    // Listings taken, whose arrays a next batch fills again.
    Array<Kiv_Folder_Listing> spare;
    s64 folders_listed = 0, entries_listed = 0;
    ~Kiv_Scan_Listings() {
        if (pool) work_pool_join(pool.get());
    }
};

void Kiv_Scan_Listings_Free::operator()(Kiv_Scan_Listings *listings) const { delete listings; }

s64 kiv_scan_listing_threads(const Kiv_Ws_Client *client) {
    if (client->listing_threads >= 0) return client->listing_threads;
    return std::clamp<s64>(get_processor_count() - 1, 0, MOST_LISTING_THREADS);
}

static Kiv_Scan_Listings *listings_of(Kiv_Ws_Client *client) {
    Kiv_Scan_Listings_Owner &owner = client->reconcile_in_progress.listings;
    if (!owner) owner.reset(new Kiv_Scan_Listings);
    return owner.get();
}

// ---- One folder -----------------------------------------------------------------

// Runs on a listing thread or on the scan's: reads only the listing's own
// path and key, and the rules.
static void make_listing(Kiv_Folder_Listing *l, const Array<Kiv_Path_Match_Entry> &rules) {
    l->listed = list_directory_with_info(l->path, &l->entries);
    auto by_name = [](const Directory_Entry_Info &a, const Directory_Entry_Info &b) { return a.name < b.name; };
    // Byte order, so that of names differing only in case the first is kept.
    if (!std::is_sorted(l->entries.begin(), l->entries.end(), by_name))
        std::sort(l->entries.begin(), l->entries.end(), by_name);
    const size_t n = l->entries.size();
    l->lowered.resize(n);
    l->norm_hashes.assign(n, 0);
    l->change_stamps.assign(n, 0);
    l->ignores.assign(n, Kiv_Ignore::NOT_IGNORED);
    l->folders_below.clear();
    l->any_upper_case = false;
    std::string key;
    for (size_t i = 0; i < n; i++) {
        const Directory_Entry_Info &e = l->entries[i];
        l->lowered[i].clear();
        l->any_upper_case |= kiv_ws_path_norm_append(&l->lowered[i], e.name);
        key.assign(l->path_norm).append(l->lowered[i]);
        if (e.is_directory) key += '/';
        l->ignores[i] = kiv_ignore_relative_path_norm(rules, key);
        if (!e.has_info || e.is_symlink) continue;
        if (e.is_file) {
            l->norm_hashes[i] = flat_table_hash(key);
            l->change_stamps[i] = kiv_ws_change_stamp(e.change_time, e.inode);
        } else if (e.is_directory && l->ignores[i] != Kiv_Ignore::IGNORED) {
            l->folders_below.push_back((u32)i);
        }
    }
}

// ---- Batches --------------------------------------------------------------------

static void join_batch(Kiv_Scan_Listings *L) {
    if (!L->pool || !work_pool_busy(L->pool.get())) return;
    work_pool_join(L->pool.get());
    for (Kiv_Folder_Listing &l : L->batch) {
        L->folders_listed++;
        L->entries_listed += (s64)l.entries.size();
        L->waiting_entries += (s64)l.entries.size();
        std::string path = l.path;
        L->waiting.insert_or_assign(std::move(path), std::move(l));
    }
    L->batch.clear();
    L->in_batch.clear();
}

static Kiv_Folder_Listing spare_listing(Kiv_Scan_Listings *L) {
    if (L->spare.empty()) return {};
    Kiv_Folder_Listing l = std::move(L->spare.back());
    L->spare.pop_back();
    return l;
}

// A top-level folder is listed only once it is watched, lest a change made
// between its listing and its watch go unseen.
static void wait_for_watches(Kiv_Ws_Client *client, std::span<const Kiv_Folder_Listing> batch) {
    const std::string &root = client->workspace->path;
    std::string_view last;
    for (const Kiv_Folder_Listing &l : batch) {
        std::string_view relative = std::string_view(l.path).substr(root.size());
        if (relative.find('/') + 1 == relative.size() && relative.substr(0, relative.size() - 1) > last)
            last = relative.substr(0, relative.size() - 1);
    }
    if (!last.empty()) kiv_ws_client_wait_for_folder_watches(client, last);
}

bool kiv_scan_take_listing(Kiv_Ws_Client *client, std::string_view path, std::string_view path_norm,
                           Kiv_Folder_Listing *listing) {
    Kiv_Scan_Listings *L = listings_of(client);
    if (listing->entries.capacity() > 0) {
        L->spare.push_back(std::move(*listing));
        *listing = {};
    }
    if (L->in_batch.contains(std::string(path))) join_batch(L);
    if (auto it = L->waiting.find(std::string(path)); it != L->waiting.end()) {
        *listing = std::move(it->second);
        L->waiting.erase(it);
        L->waiting_entries -= (s64)listing->entries.size();
        listing->path_norm = path_norm;
        return listing->listed;
    }
    *listing = spare_listing(L);
    listing->path = path;
    listing->path_norm = path_norm;
    wait_for_watches(client, {listing, 1});
    make_listing(listing, client->workspace->ws_file_db.ignore_entries);
    L->folders_listed++;
    L->entries_listed += (s64)listing->entries.size();
    return listing->listed;
}

void kiv_scan_queue_folders(Kiv_Ws_Client *client, std::span<const std::string> paths) {
    Kiv_Scan_Listings *L = listings_of(client);
    L->queued.assign(paths.begin(), paths.end());
    L->queued_asked = 0;
}

void kiv_scan_list_ahead(Kiv_Ws_Client *client, std::span<Kiv_Scan_Frame> stack) {
    const s64 threads = kiv_scan_listing_threads(client);
    if (threads == 0) return;
    Kiv_Scan_Listings *L = listings_of(client);
    if ((L->pool && work_pool_busy(L->pool.get())) || L->waiting_entries >= WAITING_ENTRIES_LIMIT) return;
    // As many folders as make the batch's entries, by the folders listed so far.
    const s64 mean = L->folders_listed > 0 ? std::max<s64>(1, L->entries_listed / L->folders_listed) : 64;
    const s64 most = std::clamp<s64>(BATCH_ENTRIES / mean, 1, MOST_FOLDERS_IN_A_BATCH);
    Array<Kiv_Folder_Listing> &batch = L->batch;
    std::string path, norm;
    for (size_t f = stack.size(); f-- > 0 && (s64)batch.size() < most;) {
        Kiv_Scan_Frame &frame = stack[f];
        const Kiv_Folder_Listing &parent = frame.listing;
        while (frame.folders_asked < parent.folders_below.size() && (s64)batch.size() < most) {
            u32 i = parent.folders_below[frame.folders_asked++];
            path.assign(parent.path).append(parent.entries[i].name).append("/");
            if (L->waiting.contains(path) || L->in_batch.contains(path)) continue;
            norm.assign(frame.path_norm).append(parent.lowered[i]).append("/");
            Kiv_Folder_Listing l = spare_listing(L);
            l.path = path;
            l.path_norm = norm;
            batch.push_back(std::move(l));
        }
    }
    const std::string &root = client->workspace->path;
    while (L->queued_asked < L->queued.size() && (s64)batch.size() < most) {
        const std::string &p = L->queued[L->queued_asked++];
        if (!p.starts_with(root) || L->waiting.contains(p) || L->in_batch.contains(p)) continue;
        Kiv_Folder_Listing l = spare_listing(L);
        l.path = p;
        l.path_norm = kiv_ws_path_norm_alloc(std::string_view(p).substr(root.size()));
        batch.push_back(std::move(l));
    }
    if (batch.empty()) return;
    // A small tree, or its last few folders: no work for threads, listed as the scan goes.
    if (!L->pool && (s64)batch.size() * mean < ENTRIES_WORTH_THREADS) {
        for (Kiv_Folder_Listing &l : batch) L->spare.push_back(std::move(l));
        batch.clear();
        return;
    }
    wait_for_watches(client, batch);
    if (!L->pool) L->pool = work_pool_start((size_t)threads);
    if (!L->rules)
        L->rules = std::make_shared<const Array<Kiv_Path_Match_Entry>>(client->workspace->ws_file_db.ignore_entries);
    for (size_t k = 0; k < batch.size(); k++) L->in_batch.emplace(batch[k].path, k);
    client->listing_batches++;
    work_pool_begin(L->pool.get(), batch.size(),
                    [slots = batch.data(), rules = L->rules](size_t k) { make_listing(&slots[k], *rules); });
}

void kiv_scan_drop_listings(Kiv_Ws_Client *client) { client->reconcile_in_progress.listings.reset(); }

s64 kiv_scan_listings_waiting(const Kiv_Ws_Client *client) {
    const Kiv_Scan_Listings *L = client->reconcile_in_progress.listings.get();
    return L ? (s64)(L->waiting.size() + L->batch.size()) : 0;
}
