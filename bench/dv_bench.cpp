// Dv binary codecs on the shapes the databases hold: 100,000 changelist
// entries (48-byte images, one block) against a plain memcpy of the same bytes,
// and 100,000 records with strings and arrays, walked member by member.
#include <benchmark/benchmark.h>
#include <cstring>

#include "Dv_Serialization/Dv_Serialization.h"

namespace {

// One byte wide. In Bench_Changelist_Entry it follows three u32 at offset 12, and three bytes of
// padding bring edit_time to 16. The 16 bytes of the time and four more u32 then end at 48, as
// DV_LAYOUT states.
DV_ENUM(Bench_Stable_State, u8, (UNKNOWN, 0), (UNSTABLE, 1), (STABLE, 2))
// clang-format off
DV_RECORD(Bench_Changelist_Entry,
    (u32, cl_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, owner_id, "dv"),
    (Bench_Stable_State, stable_state, "dv"),
    (Dideri_Time, edit_time, "dv"),
    (u32, prev_committed_cl_id, "dv"),
    (u32, commit_id, "dv"),
    (u32, project_prev_committed_cl_id, "dv"),
    (u32, project_commit_id, "dv"))
// clang-format on
DV_LAYOUT(Bench_Changelist_Entry, 48, (edit_time, 16), (project_commit_id, 44))

DV_RECORD(Bench_Merge, (u32, cl_id, "dv"), (u8, type, "dv"))
// clang-format off
DV_RECORD(Bench_Change,
    (u32, asset_id, "dv"),
    (std::string, name, "dv"),
    (Dideri_Time, time, "dv"),
    (Array<Bench_Merge>, merges, "dv,csv"),
    (Array<u32>, parents, "dv"),
    (std::string, comment, "dv"),
    (bool, deleted, "dv"))
// clang-format on

constexpr s64 COUNT = 100000;

Array<Bench_Changelist_Entry> make_entries() {
    Array<Bench_Changelist_Entry> v((size_t)COUNT);
    // For i = 0 the value (u32)i - 1 wraps to 4294967295, which is well defined for unsigned
    // numbers.
    for (s64 i = 0; i < COUNT; ++i)
        v[i] = {(u32)i, 1, 2, Bench_Stable_State::STABLE, {(u64)i, 0}, (u32)i - 1, (u32)i, 3, 4};
    return v;
}
Array<Bench_Change> make_changes() {
    Array<Bench_Change> v((size_t)COUNT);
    for (s64 i = 0; i < COUNT; ++i) {
        v[i].asset_id = (u32)i;
        // 25 to 29 characters, longer than the inline buffer of the common std::string
        // implementations, so a fresh record has to allocate for its name.
        v[i].name = "Content/Maps/Level_" + std::to_string(i) + ".umap";
        v[i].time = {(u64)i, 0};
        v[i].merges = {{(u32)i, 1}, {(u32)i + 1, 0}};
        v[i].parents = {1, 2, 3};
        // Every fourth record has a comment, 25,000 in all; the others exercise the empty string.
        v[i].comment = i % 4 ? "" : "moved the spawn points";
        v[i].deleted = i % 7 == 0;
    }
    return v;
}

// The value's binary form, written once before the timed loop.
template <class T> std::string encoded(const T &value) {
    // write_binary gets a buffer that already has its full size, so binary_size has to come first.
    std::string bytes((size_t)binary_size(value), '\0');
    s64 offset = 0;
    write_binary(Dv_Out(bytes), &offset, value);
    return bytes;
}

// Call it after the timed loop, when state.iterations() holds the full count; bytes is the amount
// for one iteration. The inverted counter is the time of an iteration divided by COUNT: 1 ms for
// 100,000 records shows as 10n.
void per_record(benchmark::State &state, s64 bytes) {
    state.SetItemsProcessed(state.iterations() * COUNT);
    state.SetBytesProcessed(state.iterations() * bytes);
    // Seconds per record, printed with an SI prefix (n = nanoseconds).
    state.counters["per_record"] =
        benchmark::Counter((double)COUNT, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Entries_Memcpy(benchmark::State &state) {
    Array<Bench_Changelist_Entry> entries = make_entries();
    std::string out((size_t)(COUNT * 48), '\0');
    for (auto _ : state) {
        // Copies 4,800,000 bytes in one call, which needs entries of exactly 48 bytes without
        // pointers to follow.
        memcpy(out.data(), entries.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume the buffer is read, so the copy is not dropped as dead code.
        benchmark::ClobberMemory();
    }
    per_record(state, COUNT * 48);
}
BENCHMARK(BM_Entries_Memcpy);

void BM_Entries_Write(benchmark::State &state) {
    Array<Bench_Changelist_Entry> entries = make_entries();
    // Allocated once outside the loop, so the time is that of writing alone.
    std::string out((size_t)binary_size(entries), '\0');
    for (auto _ : state) {
        // Starts again at 0 in each iteration, so the same buffer is overwritten instead of being
        // run past.
        s64 offset = 0;
        bool ok = write_binary(Dv_Out(out), &offset, entries);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    per_record(state, COUNT * 48);
}
BENCHMARK(BM_Entries_Write);

void BM_Entries_Read_Into_Reused(benchmark::State &state) {
    Array<Bench_Changelist_Entry> entries = make_entries();
    std::string bytes = encoded(entries);
    // Lives across iterations: from the second one on, a read meets an array that already holds
    // the entries of the one before.
    Array<Bench_Changelist_Entry> target;
    for (auto _ : state) {
        s64 offset = 0;
        bool ok = read_binary(Dv_In(bytes), &offset, &target);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    per_record(state, COUNT * 48);
}
BENCHMARK(BM_Entries_Read_Into_Reused);

void BM_Entries_Read_Into_Fresh(benchmark::State &state) {
    Array<Bench_Changelist_Entry> entries = make_entries();
    std::string bytes = encoded(entries);
    for (auto _ : state) {
        // Built and destroyed within the iteration, so allocating and releasing its memory count
        // in the time.
        Array<Bench_Changelist_Entry> target;
        s64 offset = 0;
        bool ok = read_binary(Dv_In(bytes), &offset, &target);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(target.data());
    }
    per_record(state, COUNT * 48);
}
BENCHMARK(BM_Entries_Read_Into_Fresh);

void BM_Changes_Write(benchmark::State &state) {
    Array<Bench_Change> changes = make_changes();
    // Records vary in length here, so the byte rate uses the real encoded size instead of COUNT
    // times a fixed image.
    s64 size = binary_size(changes);
    std::string out((size_t)size, '\0');
    for (auto _ : state) {
        s64 offset = 0;
        bool ok = write_binary(Dv_Out(out), &offset, changes);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    per_record(state, size);
}
BENCHMARK(BM_Changes_Write);

void BM_Changes_Size(benchmark::State &state) {
    Array<Bench_Change> changes = make_changes();
    for (auto _ : state) benchmark::DoNotOptimize(binary_size(changes));
    // Nothing is written, so the byte count is 0 and the time per record is the figure to read.
    per_record(state, 0);
}
BENCHMARK(BM_Changes_Size);

void BM_Changes_Read(benchmark::State &state) {
    Array<Bench_Change> changes = make_changes();
    std::string bytes = encoded(changes);
    for (auto _ : state) {
        // A new array each time, so the strings and arrays inside all 100,000 records are built
        // and freed in the timed part too.
        Array<Bench_Change> target;
        s64 offset = 0;
        bool ok = read_binary(Dv_In(bytes), &offset, &target);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(target.data());
    }
    per_record(state, (s64)bytes.size());
}
BENCHMARK(BM_Changes_Read);

}  // namespace
