// The block stream against the bare LZ4 calls it is made of, on the same
// 64 MiB of mixed content (text, noise, zeros) at the same level. Each stream
// benchmark runs the bare calls in the same iteration, so "vs_plain" (best
// stream time over best bare time) is measured under the same machine load.
// The bare calls keep their blocks in memory, so the timed streams write
// theirs to the null device: each block's write call is counted, the file
// system's work of storing the bytes is not (on ext4 a third to a half of
// the bare level 1 time, the same for any writer of those bytes).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <lz4.h>
#include <lz4hc.h>

#include "util/Kiv_Compression.h"

namespace {

constexpr s64 DATA_SIZE = 64ll * 1024 * 1024;
constexpr s32 BLOCK = 64 * 1024;
constexpr s32 RING_BLOCKS = 4;

const Array<u8> &mixed_data() {
    static Array<u8> data = [] {
        static const char *words[] = {"asset ",  "texture ", "level_03 ", "mesh ",  "= ",
                                      "commit ", "\n",       "branch ",   "0.5 ",   "material ",
                                      "{ ",      "} ",       "shader ",   "frame ", "name "};
        random_seed(0x1234, 0x5678);
        Array<u8> out;
        out.reserve((size_t)DATA_SIZE);
        while ((s64)out.size() < DATA_SIZE) {
            u64 kind = random_get() % 3;
            s64 len = 4096 + (s64)(random_get() % (256 * 1024));
            s64 end = std::min(DATA_SIZE, (s64)out.size() + len);
            while ((s64)out.size() < end) {
                if (kind == 0) {
                    for (const char *w = words[random_get() % 15]; *w && (s64)out.size() < end; w++)
                        out.push_back((u8)*w);
                } else {
                    out.push_back(kind == 1 ? (u8)random_get() : 0);
                }
            }
        }
        return out;
    }();
    return data;
}

// Takes every write and keeps nothing.
const char *null_path() { return "/dev/null"; }

std::string stream_path() {
    std::string tmp = get_environment_variable("TMPDIR");
    return (tmp.empty() ? std::string("/tmp") : tmp) + "/kiv_compression_bench_" + std::to_string(get_process_id());
}

f64 seconds_between(u64 a, u64 b) { return (f64)(b - a) * 1e-9; }

// The bare calls: streaming compression straight from the input with the
// encoder the stream uses at that level (LZ4's fast one at level 1, HC above),
// each block optionally decoded again into a ring laid out like the stream's.
struct Plain {
    LZ4_streamHC_t *hc = LZ4_createStreamHC();
    LZ4_stream_t *fast = LZ4_createStream();
    LZ4_streamDecode_t *decode = LZ4_createStreamDecode();
    Array<u8> out = Array<u8>((size_t)LZ4_compressBound((int)DATA_SIZE) + 4096);
    Array<u8> ring = Array<u8>((size_t)RING_BLOCKS * BLOCK);
    ~Plain() {
        LZ4_freeStreamHC(hc);
        LZ4_freeStream(fast);
        LZ4_freeStreamDecode(decode);
    }

    s64 compress(const Array<u8> &in, int level, bool decode_again) {
        bool use_fast = level <= 1;
        if (use_fast)
            LZ4_resetStream_fast(fast);
        else
            LZ4_resetStreamHC_fast(hc, level);
        LZ4_setStreamDecode(decode, nullptr, 0);
        s64 at = 0, ring_at = 0;
        for (s64 i = 0; i < (s64)in.size(); i += BLOCK) {
            int n = (int)std::min<s64>(BLOCK, (s64)in.size() - i);
            const char *src = (const char *)in.data() + i;
            char *dst = (char *)out.data() + at;
            int c = use_fast ? LZ4_compress_fast_continue(fast, src, dst, n, LZ4_compressBound(BLOCK), 1)
                             : LZ4_compress_HC_continue(hc, src, dst, n, LZ4_compressBound(BLOCK));
            if (decode_again) {
                int m = LZ4_decompress_safe_continue(decode, (const char *)out.data() + at,
                                                     (char *)ring.data() + ring_at, c, BLOCK);
                benchmark::DoNotOptimize(m);
                ring_at = ring_at + m < (s64)ring.size() - BLOCK ? ring_at + m : 0;
            }
            at += c;
        }
        benchmark::ClobberMemory();
        return at;
    }
};

// One stream of the whole data. Level 9 is a new compressor's, level 1 the
// level every stream after a reset gets.
struct Stream_Run {
    Kiv_Compressor compressor;
    Kiv_Decompressor verify;
    File file;

    std::string path;

    Stream_Run(int level, bool verified, std::string to = null_path()) : path(std::move(to)) {
        compressor = kiv_compressor_alloc(64, RING_BLOCKS);
        if (level != LZ4HC_CLEVEL_DEFAULT) {
            kiv_compressor_reset(&compressor);
            assert_and_break(level == 1);
        }
        if (verified) verify = kiv_decompressor_alloc(64, RING_BLOCKS);
        bool opened = file_open(&file, path, File_Mode::WRITE);
        assert_and_break(opened);
    }
    bool run(const Array<u8> &in) {
        return kiv_compress(&compressor, in.data(), (s64)in.size(), file, true,
                            verify.ring_buffer.data() ? &verify : nullptr);
    }
    ~Stream_Run() {
        file_close(&file);
        if (path != null_path()) delete_file(path);
        kiv_decompressor_free(&verify);
        kiv_compressor_free(&compressor);
    }
};

void BM_lz4_plain_compress(benchmark::State &state) {
    const Array<u8> &in = mixed_data();
    int level = (int)state.range(0);
    bool decode_again = state.range(1) != 0;
    Plain plain;
    s64 out = 0;
    for (auto _ : state) out = plain.compress(in, level, decode_again);
    state.SetBytesProcessed((s64)state.iterations() * (s64)in.size());
    state.counters["ratio_percent"] = 100.0 * (f64)out / (f64)in.size();
}

// Best times over best times: other work on the machine only ever adds time,
// so the fastest run of each side is the closest to its real cost.
struct Best_Times {
    f64 stream = 1e300, plain = 1e300;
    void add(f64 stream_time, f64 plain_time) {
        stream = std::min(stream, stream_time);
        plain = std::min(plain, plain_time);
    }
};

void BM_stream_compress(benchmark::State &state) {
    const Array<u8> &in = mixed_data();
    int level = (int)state.range(0);
    bool verified = state.range(1) != 0;
    Plain plain;
    f64 plain_seconds = 0;
    Best_Times best;
    s64 stored = 0;
    for (auto _ : state) {
        // Alternate which one runs first, so neither always gets the warmer caches.
        bool plain_first = state.iterations() % 2 == 0;
        f64 plain_time = 0;
        if (plain_first) {
            u64 t0 = monotonic_nanoseconds();
            plain.compress(in, level, verified);
            plain_time = seconds_between(t0, monotonic_nanoseconds());
        }
        Stream_Run run(level, verified);
        u64 t2 = monotonic_nanoseconds();
        bool ok = run.run(in);
        f64 stream_time = seconds_between(t2, monotonic_nanoseconds());
        if (!ok) state.SkipWithError("kiv_compress failed");
        stored = run.compressor.total_compressed_bytes;
        if (!plain_first) {
            u64 t0 = monotonic_nanoseconds();
            plain.compress(in, level, verified);
            plain_time = seconds_between(t0, monotonic_nanoseconds());
        }
        plain_seconds += plain_time;
        best.add(stream_time, plain_time);
        state.SetIterationTime(stream_time);
    }
    state.SetBytesProcessed((s64)state.iterations() * (s64)in.size());
    state.counters["vs_plain"] = best.stream / best.plain;
    state.counters["plain_MiB/s"] = (f64)state.iterations() * (f64)in.size() / plain_seconds / (1024.0 * 1024.0);
    state.counters["ratio_percent"] = 100.0 * (f64)stored / (f64)in.size();
}

// The stored stream of the data, made once at level 9.
const std::string &stored_stream() {
    static std::string stream = [] {
        std::string s;
        {
            Stream_Run run(LZ4HC_CLEVEL_DEFAULT, false, stream_path());
            bool ok = run.run(mixed_data());
            assert_and_break(ok);
            bool read = read_entire_file(stream_path(), &s) == Read_Result::OK;
            assert_and_break(read);
        }
        return s;
    }();
    return stream;
}

// Where each block of the stored stream starts, and its size.
struct Stored_Block {
    size_t at;
    int size;
};
Array<Stored_Block> stored_blocks(const std::string &stream) {
    Array<Stored_Block> blocks;
    for (size_t at = 0; at < stream.size();) {
        s32 n;
        memcpy(&n, stream.data() + at, 4);
        blocks.push_back({at + 4, n});
        at += 4 + (size_t)n;
    }
    return blocks;
}

// The bare calls' decode of the whole stream into a ring laid out like the reader's.
void plain_decode(LZ4_streamDecode_t *decode, const std::string &stream, const Array<Stored_Block> &blocks,
                  Array<u8> &ring) {
    LZ4_setStreamDecode(decode, nullptr, 0);
    s64 ring_at = 0;
    for (const Stored_Block &b : blocks) {
        int m =
            LZ4_decompress_safe_continue(decode, stream.data() + b.at, (char *)ring.data() + ring_at, b.size, BLOCK);
        ring_at = ring_at + m < (s64)ring.size() - BLOCK ? ring_at + m : 0;
    }
}

void BM_lz4_plain_decompress(benchmark::State &state) {
    const std::string &stream = stored_stream();
    Array<Stored_Block> blocks = stored_blocks(stream);
    LZ4_streamDecode_t *decode = LZ4_createStreamDecode();
    Array<u8> ring((size_t)RING_BLOCKS * BLOCK);
    for (auto _ : state) {
        plain_decode(decode, stream, blocks, ring);
        benchmark::ClobberMemory();
    }
    LZ4_freeStreamDecode(decode);
    state.SetBytesProcessed((s64)state.iterations() * DATA_SIZE);
}

void BM_stream_decompress(benchmark::State &state) {
    const std::string &stream = stored_stream();
    Array<Stored_Block> blocks = stored_blocks(stream);
    LZ4_streamDecode_t *decode = LZ4_createStreamDecode();
    Array<u8> ring((size_t)RING_BLOCKS * BLOCK);
    f64 plain_seconds = 0;
    Best_Times best;
    for (auto _ : state) {
        u64 t0 = monotonic_nanoseconds();
        plain_decode(decode, stream, blocks, ring);
        benchmark::ClobberMemory();
        u64 t1 = monotonic_nanoseconds();

        // As a reader does it: size field, checks, then the block.
        Kiv_Decompressor d = kiv_decompressor_alloc(64, RING_BLOCKS);
        u64 t2 = monotonic_nanoseconds();
        s64 decoded = 0;
        const u8 *p = (const u8 *)stream.data();
        for (size_t at = 0; at + 4 <= stream.size();) {
            s32 n = (s32)((u32)p[at] | (u32)p[at + 1] << 8 | (u32)p[at + 2] << 16 | (u32)p[at + 3] << 24);
            at += 4;
            if (n <= 0 || (size_t)n > stream.size() - at) break;
            Kiv_Decompressed r = kiv_decompress(&d, p + at, n);
            if (!r.ok) break;
            decoded += (s64)r.bytes.size();
            at += (size_t)n;
        }
        benchmark::ClobberMemory();
        u64 t3 = monotonic_nanoseconds();
        kiv_decompressor_free(&d);
        if (decoded != DATA_SIZE) state.SkipWithError("kiv_decompress failed");

        plain_seconds += seconds_between(t0, t1);
        best.add(seconds_between(t2, t3), seconds_between(t0, t1));
        state.SetIterationTime(seconds_between(t2, t3));
    }
    LZ4_freeStreamDecode(decode);
    state.SetBytesProcessed((s64)state.iterations() * DATA_SIZE);
    state.counters["vs_plain"] = best.stream / best.plain;
    state.counters["plain_MiB/s"] = (f64)state.iterations() * (f64)DATA_SIZE / plain_seconds / (1024.0 * 1024.0);
}

// Arguments: level, then 1 when every block is decoded again (verification).
BENCHMARK(BM_lz4_plain_compress)->ArgsProduct({{9, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_stream_compress)
    ->ArgsProduct({{9}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(BM_stream_compress)
    ->ArgsProduct({{1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11)
    ->UseManualTime();
BENCHMARK(BM_lz4_plain_decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_decompress)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace
