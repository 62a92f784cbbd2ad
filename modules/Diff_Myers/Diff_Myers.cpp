#include "Diff_Myers/Diff_Myers.h"

#include <cstring>

#include "Base/Format.h"
#include "Base/Temporary_Storage.h"

Diff_Myers_Lines diff_myers_split(char *text, s64 count, bool convert_crlf) {
    Diff_Myers_Lines lines;
    lines.reserve((size_t)(count / 70 + 8));
    s64 p = 0;
    while (p < count) {
        const char *newline = (const char *)memchr(text + p, '\n', (size_t)(count - p));
        s64 length = newline ? newline - (text + p) + 1 : count - p;
        s64 kept = length;
        if (convert_crlf && length >= 2 && text[p + length - 1] == '\n' && text[p + length - 2] == '\r') {
            text[p + length - 2] = '\n';
            kept = length - 1;
        }
        lines.emplace_back(text + p, (size_t)kept);
        p += length;
    }
    if (!lines.empty() && lines.back().ends_with('\n')) lines.emplace_back(text + count, 0);
    return lines;
}

static bool lines_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.data() == b.data() || memcmp(a.data(), b.data(), a.size()) == 0;
}

Array<Diff_Myers_Edit> diff_myers(const Diff_Myers_Lines &a, const Diff_Myers_Lines &b) {
    Array<Diff_Myers_Edit> script;
    s64 n = (s64)a.size();
    s64 m = (s64)b.size();
    s64 max = n + m;
    // The first step reads V at diagonal 1, which a V for two empty texts
    // does not have.
    if (max == 0) return script;

    Temporary_Storage_Mark mark = get_temporary_storage_mark();
    s64 *v = talloc_array<s64>(2 * max + 1) + max;  // indexed by diagonal k in [-max, max]
    for (s64 k = -max; k <= max; k++) v[k] = 0;
    // Snapshot d is V before step d. Only diagonals -(d+1)..d+1 are read back
    // from it, so only those are kept: the whole V per step would make long
    // texts with few differences cost memory in proportion to their length.
    s64 **trace = talloc_array<s64 *>(max + 1);

    s64 steps = 0;
    for (s64 d = 0; d <= max; d++) {
        s64 reach = d + 1 < max ? d + 1 : max;
        s64 *snapshot = talloc_array<s64>(2 * reach + 1) + reach;
        memcpy(snapshot - reach, v - reach, (size_t)(2 * reach + 1) * sizeof(s64));
        trace[d] = snapshot;
        steps = d;
        bool done = false;
        for (s64 k = -d; k <= d; k += 2) {
            s64 x = (k == -d || (k != d && v[k - 1] < v[k + 1])) ? v[k + 1] : v[k - 1] + 1;
            s64 y = x - k;
            while (x < n && y < m && lines_equal(a[(size_t)x], b[(size_t)y])) {
                x++;
                y++;
            }
            v[k] = x;
            if (x >= n && y >= m) {
                done = true;
                break;
            }
        }
        if (done) break;
    }

    script.reserve((size_t)max);
    s64 x = n;
    s64 y = m;
    auto push = [&](s64 old_index, s64 new_index, std::string_view line, Diff_Myers_Edit_Type type) {
        script.push_back(Diff_Myers_Edit{old_index, new_index, line, type});
    };
    for (s64 d = steps; d >= 0; d--) {
        const s64 *snapshot = trace[d];
        s64 k = x - y;
        s64 pk;
        if (k == -d)
            pk = k + 1;
        else if (k == d)
            pk = k - 1;
        else
            pk = snapshot[k - 1] < snapshot[k + 1] ? k + 1 : k - 1;
        s64 px = snapshot[pk];
        s64 py = px - pk;
        while (py < y && px < x) {
            x--;
            y--;
            push(x, y, b[(size_t)y], Diff_Myers_Edit_Type::KEEP);
        }
        if (px < x) {
            x--;
            push(x, y - 1, a[(size_t)x], Diff_Myers_Edit_Type::DELETE);
        } else if (py < y && y >= 1) {
            y--;
            push(x - 1, y, b[(size_t)y], Diff_Myers_Edit_Type::ADD);
        }
    }
    // The walk ends at the start; this only guards against a broken trace.
    for (s64 i = x - 1; i >= 0; i--) push(i, y - 1, a[(size_t)i], Diff_Myers_Edit_Type::DELETE);
    for (s64 j = y - 1; j >= 0; j--) push(x - 1, j, b[(size_t)j], Diff_Myers_Edit_Type::ADD);

    set_temporary_storage_mark(mark);
    return script;
}

Diff_Myers_Chunks diff_myers_build_edit_chunks(const Array<Diff_Myers_Edit> &script, s64 context_lines) {
    Diff_Myers_Chunks result;
    s64 c = context_lines > 0 ? context_lines : 0;
    s64 count = (s64)script.size();
    result.chunks.reserve((size_t)count);
    // Positions below are in text order: edit f is script[count - 1 - f].
    auto edit = [&](s64 f) -> const Diff_Myers_Edit & { return script[(size_t)(count - 1 - f)]; };
    auto close = [&](s64 first, s64 last) {
        Diff_Myers_Chunk chunk;
        chunk.reserve((size_t)(last - first + 1));
        for (s64 f = first; f <= last; f++) chunk.push_back(edit(f));
        result.chunks.push_back(std::move(chunk));
    };

    s64 keep_run = 0;
    bool open = false;
    s64 first = 0;
    s64 last = 0;
    for (s64 f = 0; f < count; f++) {
        Diff_Myers_Edit_Type type = edit(f).type;
        if (type == Diff_Myers_Edit_Type::KEEP) {
            keep_run++;
            if (!open) continue;
            last = f;
            if (c == 0) {
                close(first, f - 1);
                open = false;
            } else if (keep_run == 2 * c) {
                // The first c of the run trail this chunk; the rest of the run
                // leads the next one.
                close(first, f - c);
                open = false;
            }
            continue;
        }
        if (type == Diff_Myers_Edit_Type::ADD)
            result.add_count++;
        else
            result.delete_count++;
        if (!open) {
            open = true;
            first = f - (keep_run < c ? keep_run : c);
        }
        last = f;
        keep_run = 0;
    }
    if (open) close(first, last);
    return result;
}

static void print_line(std::string *builder, const Diff_Myers_Edit &e) {
    std::string_view text = e.line;
    bool has_newline = text.ends_with('\n');
    if (has_newline) {
        text.remove_suffix(1);
        if (e.line.size() > 1 && text.ends_with('\r')) text.remove_suffix(1);
    }
    print_to(*builder, "% %\n", e.type == Diff_Myers_Edit_Type::ADD ? ">" : "<", text);
    if (!has_newline) builder->append("\\ No newline at end of file\n");
}

void diff_myers_print_to_builder(std::string *builder, const Array<Diff_Myers_Chunk> &chunks) {
    for (const Diff_Myers_Chunk &chunk : chunks) {
        if (chunk.empty()) continue;
        s64 edits = (s64)chunk.size();
        s64 f = 0;
        for (const Diff_Myers_Edit &e : chunk) f += e.type == Diff_Myers_Edit_Type::DELETE;
        s64 g = edits - f;
        const Diff_Myers_Edit &head = chunk.front();
        const Diff_Myers_Edit &tail = chunk.back();
        if (head.type == Diff_Myers_Edit_Type::ADD) {
            if (edits == 1)
                print_to(*builder, "%a%\n", head.old_index + 1, head.new_index + 1);
            else
                print_to(*builder, "%a%,%\n", head.old_index + 1, head.new_index + 1, tail.new_index + 1);
        } else if (head.type == Diff_Myers_Edit_Type::DELETE && g > 0) {
            const Diff_Myers_Edit &last_delete = chunk[(size_t)(f - 1)];
            const Diff_Myers_Edit &first_other = chunk[(size_t)f];
            std::string_view old_range =
                f == 1 ? tprint("%", head.old_index + 1) : tprint("%,%", head.old_index + 1, last_delete.old_index + 1);
            std::string_view new_range = g == 1 ? tprint("%", first_other.new_index + 1)
                                                : tprint("%,%", first_other.new_index + 1, tail.new_index + 1);
            print_to(*builder, "%c%\n", old_range, new_range);
        } else if (head.type == Diff_Myers_Edit_Type::DELETE) {
            if (edits == 1)
                print_to(*builder, "%d%\n", head.old_index + 1, head.new_index + 1);
            else
                print_to(*builder, "%,%d%\n", head.old_index + 1, tail.old_index + 1, head.new_index + 1);
        }
        // The separator only marks a change of kind inside a chunk.
        Diff_Myers_Edit_Type previous = head.type;
        for (const Diff_Myers_Edit &e : chunk) {
            if (e.type != previous) builder->append("---\n");
            previous = e.type;
            print_line(builder, e);
        }
    }
}

std::string_view diff_myers_revert_chunk_talloc(const Diff_Myers_Lines &new_lines, const Diff_Myers_Chunk &chunk) {
    if (chunk.empty()) return {};
    const Diff_Myers_Edit &head = chunk.front();
    s64 before = head.type == Diff_Myers_Edit_Type::DELETE ? head.new_index + 1 : head.new_index;
    s64 covered = 0;  // new lines the chunk stands for
    for (const Diff_Myers_Edit &e : chunk) covered += e.type != Diff_Myers_Edit_Type::DELETE;
    s64 line_count = (s64)new_lines.size();
    s64 after = before + covered;
    assert_and_break(before >= 0 && after <= line_count);

    s64 length = 0;
    for (s64 i = 0; i < before; i++) length += (s64)new_lines[(size_t)i].size();
    for (const Diff_Myers_Edit &e : chunk) {
        if (e.type != Diff_Myers_Edit_Type::ADD) length += (s64)e.line.size();
    }
    for (s64 i = after; i < line_count; i++) length += (s64)new_lines[(size_t)i].size();

    char *out = (char *)talloc(length);
    s64 at = 0;
    auto put = [&](std::string_view line) {
        if (line.empty()) return;
        memcpy(out + at, line.data(), line.size());
        at += (s64)line.size();
    };
    for (s64 i = 0; i < before; i++) put(new_lines[(size_t)i]);
    for (const Diff_Myers_Edit &e : chunk) {
        if (e.type != Diff_Myers_Edit_Type::ADD) put(e.line);
    }
    for (s64 i = after; i < line_count; i++) put(new_lines[(size_t)i]);
    return std::string_view(out, (size_t)length);
}
