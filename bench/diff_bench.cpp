// The line diff of two 100,000-line texts with 1% of their lines changed,
// against the system `diff` on the same two files in the same run. One
// iteration of each side reads both files, compares them and prints the
// normal form (diff's output goes to a pipe we read and drop).
//
// Counters: kiv_ms and diff_ms (the best iteration of each: load only ever
// adds time), ratio (kiv over diff), kiv_peak_MiB (the most heap and
// temporary storage the diff held at once, its file contents included),
// input_MiB (both files), memory_vs_input, diff_rss_MiB (diff's peak resident
// size, its program included) and same_output (1 when both printed the same
// text). Without a `diff` in PATH the benchmark is skipped and says so.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/resource.h>

#include "Base/Base.h"
#include "Diff_Myers/Diff_Myers.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"

// The heap's live and peak bytes, counted by the global operators of this
// program.
static s64 heap_live = 0;
static s64 heap_peak = 0;

static void *counted_alloc(size_t size) {
    void *p = malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    heap_live += (s64)malloc_usable_size(p);
    if (heap_live > heap_peak) heap_peak = heap_live;
    return p;
}
static void counted_free(void *p) {
    if (!p) return;
    heap_live -= (s64)malloc_usable_size(p);
    free(p);
}
void *operator new(size_t size) { return counted_alloc(size); }
void *operator new[](size_t size) { return counted_alloc(size); }
void operator delete(void *p) noexcept { counted_free(p); }
void operator delete[](void *p) noexcept { counted_free(p); }
void operator delete(void *p, size_t) noexcept { counted_free(p); }
void operator delete[](void *p, size_t) noexcept { counted_free(p); }

namespace {

constexpr s64 LINES = 100000;
constexpr s64 CHANGED_EVERY = 100;  // 1%

// Code-like lines with the repeats real sources have (braces, blank lines).
std::string line_text(s64 i, u64 r) {
    switch (r % 8) {
        case 0: return "}\n";
        case 1: return "\n";
        case 2: return "    if (asset_" + std::to_string(i) + "->size > limit) return false;\n";
        case 3: return "    // keep the texture " + std::to_string(r % 997) + " loaded while the level streams\n";
        default:
            return "    total += compute_weight(mesh_" + std::to_string(i) + ", frame, " + std::to_string(r % 100) +
                   ");\n";
    }
}

struct Diff_Files {
    std::string folder;
    std::string old_path;
    std::string new_path;
    s64 input_bytes = 0;

    Diff_Files() {
        std::string tmp = get_environment_variable("TMPDIR");
        folder =
            (tmp.empty() ? std::string("/tmp") : tmp) + "/kiv_diff_bench_" + std::to_string(get_process_id()) + "/";
        make_directory(folder);
        old_path = folder + "old.txt";
        new_path = folder + "new.txt";
        random_seed(0xD1FF, 0xBE4C);
        std::string old_text, new_text;
        for (s64 i = 0; i < LINES; i++) {
            std::string line = line_text(i, random_get());
            old_text += line;
            // One line in a hundred, at a random place within its hundred.
            bool changed = (s64)(random_get() % CHANGED_EVERY) == 0;
            new_text += changed ? "    total += edited_weight(" + std::to_string(i) + ");\n" : line;
        }
        bool written = write_entire_file(old_path, old_text) && write_entire_file(new_path, new_text);
        assert_and_break(written);
        input_bytes = (s64)(old_text.size() + new_text.size());
    }
    ~Diff_Files() {
        delete_file(old_path);
        delete_file(new_path);
        delete_directory(folder);
    }
};

// What the command line does: read, split, compare, print.
std::string kiv_diff(const Diff_Files &files) {
    std::string old_text, new_text;
    bool read = read_entire_file(files.old_path, &old_text) == Read_Result::OK &&
                read_entire_file(files.new_path, &new_text) == Read_Result::OK;
    assert_and_break(read);
    Diff_Myers_Lines a = diff_myers_split(old_text.data(), (s64)old_text.size(), false);
    Diff_Myers_Lines b = diff_myers_split(new_text.data(), (s64)new_text.size(), false);
    Array<Diff_Myers_Edit> script = diff_myers(a, b);
    Diff_Myers_Chunks chunks = diff_myers_build_edit_chunks(script, 0);
    std::string out;
    diff_myers_print_to_builder(&out, chunks.chunks);
    reset_temporary_storage();
    return out;
}

std::string system_diff(const std::string &program, const Diff_Files &files) {
    Process p;
    Process_Options o;
    o.capture_output = true;
    bool started = process_start(&p, {program, files.old_path, files.new_path}, o);
    assert_and_break(started);
    std::string out;
    process_wait(&p, &out);
    return out;
}

f64 seconds_since(u64 start) { return (f64)(monotonic_nanoseconds() - start) * 1e-9; }

void BM_diff_100k_lines_1_percent_changed(benchmark::State &state) {
    std::string program;
    if (!process_find_program("diff", &program)) {
        state.SkipWithError("no diff program in PATH: skipped");
        for (auto _ : state) {}
        return;
    }
    Diff_Files files;

    // The first run alone measures memory: nothing before it took much.
    reset_temporary_storage();
    s64 live_before = heap_live;
    heap_peak = heap_live;
    std::string kiv_out = kiv_diff(files);
    s64 kiv_peak = heap_peak - live_before + temporary_storage_high_water_mark();
    std::string diff_out = system_diff(program, files);

    f64 best_kiv = 1e300, best_diff = 1e300;
    for (auto _ : state) {
        // Alternate which one runs first, so neither always gets the warmer caches.
        bool diff_first = state.iterations() % 2 == 0;
        if (diff_first) {
            u64 t = monotonic_nanoseconds();
            benchmark::DoNotOptimize(system_diff(program, files));
            best_diff = std::min(best_diff, seconds_since(t));
        }
        u64 t = monotonic_nanoseconds();
        benchmark::DoNotOptimize(kiv_diff(files));
        f64 kiv_time = seconds_since(t);
        best_kiv = std::min(best_kiv, kiv_time);
        if (!diff_first) {
            u64 t2 = monotonic_nanoseconds();
            benchmark::DoNotOptimize(system_diff(program, files));
            best_diff = std::min(best_diff, seconds_since(t2));
        }
        state.SetIterationTime(kiv_time);
    }

    rusage children;
    getrusage(RUSAGE_CHILDREN, &children);
    const f64 MIB = 1024.0 * 1024.0;
    state.counters["kiv_ms"] = best_kiv * 1e3;
    state.counters["diff_ms"] = best_diff * 1e3;
    state.counters["ratio"] = best_kiv / best_diff;
    state.counters["kiv_peak_MiB"] = (f64)kiv_peak / MIB;
    state.counters["input_MiB"] = (f64)files.input_bytes / MIB;
    state.counters["memory_vs_input"] = (f64)kiv_peak / (f64)files.input_bytes;
    state.counters["diff_rss_MiB"] = (f64)children.ru_maxrss / 1024.0;
    state.counters["same_output"] = kiv_out == diff_out ? 1 : 0;
}
BENCHMARK(BM_diff_100k_lines_1_percent_changed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
