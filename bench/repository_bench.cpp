// Storing one revision of many asset files into chunk files as an upload
// does (level 1, every block decoded again by the verifying decompressor)
// and reading it back (decoded block by block and proved against the
// checksums), against the same bytes through `cat` into one file and through
// the `lz4` command, all in one run on the same files. The read is also
// compared with decoding the same stored stream from memory with its XXH64,
// the limit of any read. Level 9 is measured beside the headline level 1.
//
// 1 GiB in all, spread over 10,000 files for the headline and over 100 to
// 100,000 files with the same total; KIV_BENCH_SCALE (a factor, e.g. 0.1)
// scales the total. TMPDIR names where the files go (about 4 GiB at scale 1).
//
// Counters: MB/s of content for store and read, the ratio to the lz4 command
// at the same level ("vs_lz4": our time over its time), the stored size, and
// for reads "vs_memory": our time over the in-memory decode's.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <lz4hc.h>
#include <xxhash.h>

#include "Platform/Platform_Process.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"

#include "Kiv_Chunk_Writer.h"

namespace {

constexpr s64 KIB = 1024, MIB = 1024 * 1024;

f64 bench_scale() {
    std::string s = get_environment_variable("KIV_BENCH_SCALE");
    f64 v = s.empty() ? 1.0 : atof(s.c_str());
    return v > 0 ? v : 1.0;
}

std::string bench_root() {
    std::string tmp = get_environment_variable("TMPDIR");
    return (tmp.empty() ? std::string("/tmp") : tmp) + "/kiv_repository_bench_" + std::to_string(get_process_id()) +
           "/";
}

struct Source_File {
    std::string path;
    s64 size;
};

// What the revision's changes say of each asset.
struct Stored_Entry {
    u32 asset_id;
    s64 size;
    u64 checksum;
};

struct Bench_Data {
    s64 count = 0;  // files; 0 before the first set is made
    std::string root;
    Array<Source_File> files;
    s64 total = 0;
    Kiv_Project project;          // the revision is changelist 1, revision 1
    Array<Stored_Entry> entries;  // from the last store
    s64 stored_total = 0;
    f64 cat_seconds = 0;
};

// Content of three kinds, as a game project holds them: text and scene data
// that compress well, images with long runs, and already compressed media.
void fill_content(u8 *out, s64 size, u64 seed, int kind) {
    u64 x = seed * 0x9E3779B97F4A7C15ull + 0x1234567;
    auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    static const char *words[] = {"mesh ",     "texture ",  "= ",   "0.25 ",     "\n",    "material ", "{ ",    "} ",
                                  "level_07 ", "position ", "1.0 ", "rotation ", "node ", "shader ",   "frame "};
    s64 i = 0;
    if (kind == 0) {
        while (i < size)
            for (const char *w = words[next() % 15]; *w && i < size; ++w) out[i++] = (u8)*w;
    } else if (kind == 1) {
        while (i < size) {
            u8 v = (u8)next();
            s64 run = 1 + (s64)(next() % 24);
            for (s64 k = 0; k < run && i < size; ++k) out[i++] = v;
        }
    } else {
        for (; i + 8 <= size; i += 8) {
            u64 v = next();
            memcpy(out + i, &v, 8);
        }
        for (; i < size; ++i) out[i] = (u8)next();
    }
}

// The files of one count, the total fixed: sizes drawn from an exponential
// tail above a floor, then scaled to the total. Only one set lives on disk.
Bench_Data &bench_data(s64 count) {
    static Bench_Data data;
    if (data.count == count) return data;
    if (!data.root.empty()) delete_directory_recursive(data.root);
    data = Bench_Data{};
    Bench_Data &d = data;
    d.count = count;
    d.root = bench_root();
    delete_directory_recursive(d.root);
    d.project.path = d.root + "project/";
    bool made = make_directory_recursive(d.root + "files/") &&
                make_directory_recursive(kiv_project_get_cl_revision_path_talloc(&d.project, 1, 1, ""));
    assert_and_break(made);
    s64 target = (s64)llround(1024.0 * MIB * bench_scale());
    f64 mean = (f64)target / (f64)count;
    f64 floor_size = std::min(64.0 * KIB, mean / 2);
    f64 cap = std::max(4.0 * MIB, 8 * mean);
    random_seed(0xC0FFEE, 0xBEEF);
    Array<f64> raw((size_t)count);
    f64 raw_total = 0;
    for (s64 i = 0; i < count; ++i) {
        f64 u = ((f64)(random_get() >> 11) + 0.5) / 9007199254740992.0;
        raw[(size_t)i] = std::min(cap, floor_size - std::log(u) * (mean - floor_size));
        raw_total += raw[(size_t)i];
    }
    Array<u8> buffer;
    s64 folders = std::max<s64>(1, std::min<s64>(100, count / 10));
    for (s64 i = 0; i < count; ++i) {
        s64 size = std::max<s64>(1, (s64)(raw[(size_t)i] * (f64)target / raw_total));
        buffer.resize((size_t)size);
        fill_content(buffer.data(), size, (u64)i, (int)(i % 3));
        Source_File f{sprint("%files/%/%.bin", d.root, i % folders, i), size};
        make_directory(sprint("%files/%/", d.root, i % folders));
        bool ok = write_entire_file(f.path, std::string_view((const char *)buffer.data(), (size_t)size));
        assert_and_break(ok);
        d.files.push_back(std::move(f));
        d.total += size;
    }
    return d;
}

f64 now_seconds() { return (f64)monotonic_nanoseconds() * 1e-9; }

bool run_program(std::initializer_list<std::string_view> args) {
    Process p;
    if (!process_start(&p, args)) return false;
    Process_Result r = process_wait(&p);
    return r.type == Process_Result_Type::EXITED && r.exit_code == 0;
}

// The commands on the same files: cat of every file into one, lz4 of that
// file at a level, and lz4 decoding it. Each returns its time in seconds.
std::string all_path(Bench_Data &d) { return d.root + "all.bin"; }
std::string lz4_path(Bench_Data &d) { return d.root + "all.lz4"; }

f64 cat_all(Bench_Data &d) {
    std::string all = all_path(d), list = d.root + "files.list";
    // A list file, as 100,000 paths do not fit one command line.
    std::string names;
    for (const Source_File &f : d.files) names += f.path + "\n";
    bool listed = write_entire_file(list, names);
    assert_and_break(listed);
    f64 t0 = now_seconds();
    Process p;
    bool ok = process_start(&p, {"sh", "-c", "xargs -a \"$1\" -d '\\n' cat -- > \"$0\"", all, list}) &&
              process_wait(&p).exit_code == 0;
    assert_and_break(ok);
    return now_seconds() - t0;
}

f64 lz4_compress(Bench_Data &d, int level, s64 *compressed) {
    std::string lvl = sprint("-%", level);
    std::string all = all_path(d), lz = lz4_path(d);
    f64 t0 = now_seconds();
    bool ok = run_program({"lz4", "-q", "-f", lvl, all, lz});
    f64 took = now_seconds() - t0;
    assert_and_break(ok);
    File_Info info;
    if (compressed && get_file_info(lz, &info)) *compressed = info.size;
    return took;
}

f64 lz4_decompress(Bench_Data &d) {
    std::string lz = lz4_path(d);
    f64 t0 = now_seconds();
    bool ok = run_program({"lz4", "-q", "-d", "-f", "--no-frame-crc", "--no-sparse", lz, "/dev/null"});
    assert_and_break(ok);
    return now_seconds() - t0;
}

void remove_command_files(Bench_Data &d) {
    delete_file(all_path(d));
    delete_file(lz4_path(d));
}

// Each file is read, checksummed and compressed into the revision's chunks;
// the manifest is saved at the end, as a shelve ends.
bool store_revision(Bench_Data &d, int level) {
    std::string folder(kiv_project_get_cl_revision_path_talloc(&d.project, 1, 1, ""));
    Kiv_Chunk_Writer w;
    if (!kiv_chunk_writer_open(&w, folder)) return false;
    Array<u8> buffer((size_t)(1 * MIB));
    d.entries.clear();
    d.stored_total = 0;
    Kiv_Changelist_Manifest manifest;
    manifest.shelf_id = Kiv_Shelf_Id{1, 1};
    XXH64_state_t *hash = XXH64_createState();
    // Uploads decode every block again before it counts as stored.
    Kiv_Decompressor verify = kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS);
    for (const Source_File &f : d.files) {
        File in;
        if (!file_open(&in, f.path, File_Mode::READ)) return false;
        Kiv_Changelist_Manifest_Entry e{};
        e.asset_id = (u32)d.entries.size() + 1;
        if (!kiv_chunk_writer_begin_asset(&w, f.size, &e.chunk, &e.offset)) return false;
        // The writer starts every asset at level 1; level 9 is measured for comparison.
        if (level != 1) kiv_compressor_set_level(&w.compressor, level);
        XXH64_reset(hash, KIV_CONTENT_CHECKSUM_SEED);
        s64 left = f.size;
        while (left > 0) {
            s64 n = file_read(in, buffer.data(), std::min<s64>(left, (s64)buffer.size()));
            if (n <= 0) return false;
            XXH64_update(hash, buffer.data(), (size_t)n);
            left -= n;
            if (!kiv_chunk_writer_compress(&w, buffer.data(), n, left == 0, &verify)) return false;
        }
        file_close(&in);
        e.size = kiv_chunk_writer_end_asset(&w);
        if (e.size < 0) return false;
        d.stored_total += e.size;
        d.entries.push_back(Stored_Entry{e.asset_id, f.size, XXH64_digest(hash)});
        manifest.entries.push_back(e);
    }
    XXH64_freeState(hash);
    kiv_decompressor_free(&verify);
    if (!kiv_chunk_writer_close(&w)) return false;
    d.project.cl_db.manifests.clear();
    return kiv_project_add_manifest(&d.project, std::move(manifest));
}

// The manifest from its file, then every asset decoded block by block and
// proved against its checksum.
bool read_revision(Bench_Data &d, Kiv_Content_Reader *r) {
    d.project.cl_db.manifests.clear();
    const Kiv_Changelist_Manifest *m = kiv_project_load_manifest(&d.project, 1, 1);
    if (!m || m->entries.size() != d.entries.size()) return false;
    File chunk;
    s32 open_chunk = -1;
    for (const Stored_Entry &s : d.entries) {
        const Kiv_Changelist_Manifest_Entry *e = kiv_manifest_get_entry(m, s.asset_id);
        if (!e) return false;
        if (e->chunk != open_chunk) {
            file_close(&chunk);
            if (!file_open(&chunk, kiv_project_get_manifest_chunk_path_talloc(&d.project, 1, 1, e->chunk),
                           File_Mode::READ))
                return false;
            open_chunk = e->chunk;
        }
        if (kiv_content_read(r, chunk, e->offset, e->size, s.size, s.checksum).result != Kiv_Content_Result::OK)
            return false;
    }
    file_close(&chunk);
    reset_temporary_storage();
    return true;
}

// The limit of a read: the same stored stream already in memory, decoded
// block by block with its checksum, no file in the way.
struct Memory_Revision {
    Array<std::string> chunks;
    Array<Kiv_Changelist_Manifest_Entry> entries;
};

bool load_revision_into_memory(Bench_Data &d, Memory_Revision *out) {
    d.project.cl_db.manifests.clear();
    const Kiv_Changelist_Manifest *m = kiv_project_load_manifest(&d.project, 1, 1);
    if (!m) return false;
    out->entries = m->entries;
    for (s32 chunk = 0;; chunk++) {
        std::string bytes;
        if (read_entire_file(kiv_project_get_manifest_chunk_path_talloc(&d.project, 1, 1, chunk), &bytes) !=
            Read_Result::OK)
            break;
        out->chunks.push_back(std::move(bytes));
    }
    return !out->chunks.empty();
}

bool decode_from_memory(const Bench_Data &d, const Memory_Revision &rev, Kiv_Decompressor *dec, XXH64_state_t *hash) {
    for (size_t i = 0; i < rev.entries.size(); i++) {
        const Kiv_Changelist_Manifest_Entry &e = rev.entries[i];
        const std::string &chunk = rev.chunks[(size_t)e.chunk];
        XXH64_reset(hash, KIV_CONTENT_CHECKSUM_SEED);
        s64 at = e.offset, end = e.offset + e.size;
        while (at < end) {
            u32 n;
            memcpy(&n, chunk.data() + at, 4);
            Kiv_Decompressed block = kiv_decompress(dec, (const u8 *)chunk.data() + at + 4, (s32)n);
            if (!block.ok) return false;
            XXH64_update(hash, block.bytes.data(), block.bytes.size());
            at += 4 + (s64)n;
        }
        if (XXH64_digest(hash) != d.entries[i].checksum) return false;
    }
    return true;
}

void report(benchmark::State &state, Bench_Data &d, f64 ours, f64 theirs, f64 cat, s64 theirs_size) {
    f64 mb = (f64)d.total / 1e6;
    state.counters["MB/s"] = mb / ours;
    state.counters["lz4_MB/s"] = mb / theirs;
    state.counters["cat_MB/s"] = mb / cat;
    state.counters["vs_lz4"] = ours / theirs;
    state.counters["ratio_percent"] = 100.0 * (f64)d.stored_total / (f64)d.total;
    state.counters["lz4_ratio_percent"] = 100.0 * (f64)theirs_size / (f64)d.total;
    state.counters["files"] = (f64)d.files.size();
    state.counters["level"] = (f64)state.range(0);
    state.counters["MiB"] = (f64)d.total / (f64)MIB;
}

// Arguments: the compression level and the number of files.
void BM_store_revision(benchmark::State &state) {
    Bench_Data &d = bench_data(state.range(1));
    int level = (int)state.range(0);
    f64 best = 1e300, best_lz4 = 1e300, best_cat = 1e300;
    s64 lz4_size = 0;
    for (auto _ : state) {
        best_cat = std::min(best_cat, cat_all(d));
        best_lz4 = std::min(best_lz4, lz4_compress(d, level, &lz4_size));
        remove_command_files(d);
        f64 t0 = now_seconds();
        if (!store_revision(d, level)) state.SkipWithError("store failed");
        f64 took = now_seconds() - t0;
        best = std::min(best, took);
        state.SetIterationTime(took);
    }
    state.SetBytesProcessed((s64)state.iterations() * d.total);
    report(state, d, best, best_lz4, best_cat, lz4_size);
}

void BM_read_revision(benchmark::State &state) {
    Bench_Data &d = bench_data(state.range(1));
    int level = (int)state.range(0);
    if (!store_revision(d, level)) state.SkipWithError("store failed");
    Kiv_Content_Reader r;
    kiv_content_reader_init(&r);
    f64 best = 1e300, best_lz4 = 1e300, best_cat = cat_all(d), best_memory = 1e300;
    s64 lz4_size = 0;
    lz4_compress(d, level, &lz4_size);
    Memory_Revision in_memory;
    if (!load_revision_into_memory(d, &in_memory)) state.SkipWithError("no stored revision");
    Kiv_Decompressor dec = kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS);
    XXH64_state_t *hash = XXH64_createState();
    for (auto _ : state) {
        best_lz4 = std::min(best_lz4, lz4_decompress(d));
        f64 m0 = now_seconds();
        if (!decode_from_memory(d, in_memory, &dec, hash)) state.SkipWithError("in-memory decode failed");
        best_memory = std::min(best_memory, now_seconds() - m0);
        f64 t0 = now_seconds();
        if (!read_revision(d, &r)) state.SkipWithError("read failed");
        f64 took = now_seconds() - t0;
        best = std::min(best, took);
        state.SetIterationTime(took);
    }
    kiv_content_reader_free(&r);
    kiv_decompressor_free(&dec);
    XXH64_freeState(hash);
    remove_command_files(d);
    state.SetBytesProcessed((s64)state.iterations() * d.total);
    report(state, d, best, best_lz4, best_cat, lz4_size);
    state.counters["memory_MB/s"] = (f64)d.total / 1e6 / best_memory;
    state.counters["vs_memory"] = best / best_memory;
}

void BM_cleanup(benchmark::State &state) {
    for (auto _ : state) delete_directory_recursive(bench_root());
}

// The headline (level 1, 10,000 files), level 9 on the same files, then the
// same total over other file counts; runs of one count stay together so each
// set of files is made once.
void register_for(s64 files, bool with_level_9) {
    benchmark::RegisterBenchmark("BM_store_revision", BM_store_revision)
        ->Args({1, files})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
    if (with_level_9)
        benchmark::RegisterBenchmark("BM_store_revision", BM_store_revision)
            ->Args({9, files})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseManualTime();
    benchmark::RegisterBenchmark("BM_read_revision", BM_read_revision)
        ->Args({1, files})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
    if (with_level_9)
        benchmark::RegisterBenchmark("BM_read_revision", BM_read_revision)
            ->Args({9, files})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseManualTime();
}
const bool registered = [] {
    register_for(10000, true);
    for (s64 files : {100, 1000, 100000}) register_for(files, false);
    return true;
}();
BENCHMARK(BM_cleanup)->Iterations(1);

}  // namespace
