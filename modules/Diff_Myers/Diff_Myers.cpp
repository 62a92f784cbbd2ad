// Sections: splitting lines - the search - joining changes - the script and its chunks - printing and reverting.
#include "Diff_Myers/Diff_Myers.h"

#include <cstdint>
#include <cstring>
#include <functional>

#include "Base/Format.h"
#include "Base/Temporary_Storage.h"

// ---- Splitting lines ------------------------------------------------------------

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

// ---- The search -----------------------------------------------------------------

// Every distinct line text gets a small number, so the search compares
// numbers. Line i of the old range is line_ref i, line j of the new range
// ~j; the table only lives while the numbers are handed out.
static s32 classify(const Diff_Myers_Lines &a, s64 a_first, s64 a_end, const Diff_Myers_Lines &b, s64 b_first,
                    s64 b_end, s32 *old_class, s32 *new_class) {
    Temporary_Storage_Mark mark = get_temporary_storage_mark();
    s64 lines = (a_end - a_first) + (b_end - b_first);
    s64 capacity = 16;
    while (capacity < lines + lines / 4) capacity *= 2;
    s32 *slots = talloc_array<s32>(capacity);  // class + 1; 0 empty
    memset(slots, 0, (size_t)capacity * sizeof(s32));
    s64 *first_line = talloc_array<s64>(lines);  // per class: the line_ref of its first line
    s32 count = 0;
    std::hash<std::string_view> hasher;
    auto line_of = [&](s64 ref) { return ref >= 0 ? a[(size_t)(a_first + ref)] : b[(size_t)(b_first + ~ref)]; };
    auto class_of = [&](s64 ref) -> s32 {
        std::string_view line = line_of(ref);
        s64 at = (s64)(hasher(line) & (size_t)(capacity - 1));
        for (;;) {
            s32 slot = slots[at];
            if (slot == 0) {
                first_line[count] = ref;
                slots[at] = ++count;
                return count - 1;
            }
            if (lines_equal(line_of(first_line[slot - 1]), line)) return slot - 1;
            at = (at + 1) & (capacity - 1);
        }
    };
    for (s64 i = 0; i < a_end - a_first; i++) old_class[i] = class_of(i);
    for (s64 j = 0; j < b_end - b_first; j++) new_class[j] = class_of(~j);
    set_temporary_storage_mark(mark);
    return count;
}

// The two sequences the search runs on, and where their changes are marked.
struct Diff_Search {
    const s32 *xv = nullptr;      // old classes
    const s32 *yv = nullptr;      // new classes
    const s64 *x_line = nullptr;  // the old line of each element
    const s64 *y_line = nullptr;
    u8 *old_changed = nullptr;
    u8 *new_changed = nullptr;
    // The furthest x reached per diagonal k = x - y, forward and backward.
    s64 *fd = nullptr;
    s64 *bd = nullptr;
};

struct Diff_Point {
    s64 x = 0;
    s64 y = 0;
};

// A point on a shortest path from (xoff, yoff) to (xlim, ylim), found by
// searching from both corners until the two searches meet: only the two
// diagonal vectors are kept, never one per step, so memory stays linear in
// the input however many differences there are. Both ranges are non-empty
// and differ in their first and in their last elements, so the point is
// never a corner.
static Diff_Point middle_point(Diff_Search *s, s64 xoff, s64 xlim, s64 yoff, s64 ylim) {
    s64 *fd = s->fd;
    s64 *bd = s->bd;
    const s32 *xv = s->xv;
    const s32 *yv = s->yv;
    s64 dmin = xoff - ylim;
    s64 dmax = xlim - yoff;
    s64 fmid = xoff - yoff;
    s64 bmid = xlim - ylim;
    s64 fmin = fmid, fmax = fmid;
    s64 bmin = bmid, bmax = bmid;
    bool odd = ((fmid - bmid) & 1) != 0;
    fd[fmid] = xoff;
    bd[bmid] = xlim;
    for (;;) {
        // One more edit forward; a diagonal past a corner of the ranges drops out.
        if (fmin > dmin)
            fd[--fmin - 1] = -1;
        else
            ++fmin;
        if (fmax < dmax)
            fd[++fmax + 1] = -1;
        else
            --fmax;
        for (s64 d = fmax; d >= fmin; d -= 2) {
            s64 lo = fd[d - 1], hi = fd[d + 1];
            s64 x = lo >= hi ? lo + 1 : hi;
            s64 y = x - d;
            while (x < xlim && y < ylim && xv[x] == yv[y]) x++, y++;
            fd[d] = x;
            if (odd && bmin <= d && d <= bmax && bd[d] <= x) return {x, y};
        }
        // One more edit backward.
        if (bmin > dmin)
            bd[--bmin - 1] = INT64_MAX;
        else
            ++bmin;
        if (bmax < dmax)
            bd[++bmax + 1] = INT64_MAX;
        else
            --bmax;
        for (s64 d = bmax; d >= bmin; d -= 2) {
            s64 lo = bd[d - 1], hi = bd[d + 1];
            s64 x = lo < hi ? lo : hi - 1;
            s64 y = x - d;
            while (xoff < x && yoff < y && xv[x - 1] == yv[y - 1]) x--, y--;
            bd[d] = x;
            if (!odd && fmin <= d && d <= fmax && x <= fd[d]) return {x, y};
        }
    }
}

// Marks the changes of a shortest script between the two ranges. Each split
// halves the differences left, so the depth stays near log2 of their number.
static void compare_ranges(Diff_Search *s, s64 xoff, s64 xlim, s64 yoff, s64 ylim) {
    while (xoff < xlim && yoff < ylim && s->xv[xoff] == s->yv[yoff]) xoff++, yoff++;
    while (xoff < xlim && yoff < ylim && s->xv[xlim - 1] == s->yv[ylim - 1]) xlim--, ylim--;
    if (xoff == xlim) {
        for (s64 y = yoff; y < ylim; y++) s->new_changed[s->y_line[y]] = 1;
    } else if (yoff == ylim) {
        for (s64 x = xoff; x < xlim; x++) s->old_changed[s->x_line[x]] = 1;
    } else {
        Diff_Point middle = middle_point(s, xoff, xlim, yoff, ylim);
        compare_ranges(s, xoff, middle.x, yoff, middle.y);
        compare_ranges(s, middle.x, xlim, middle.y, ylim);
    }
}

// Marks the changed lines of a shortest script between the old lines
// [first, a_end) and the new lines [first, b_end).
static void mark_changes(const Diff_Myers_Lines &a, const Diff_Myers_Lines &b, s64 first, s64 a_end, s64 b_end,
                         u8 *old_changed, u8 *new_changed) {
    s64 n = a_end - first;
    s64 m = b_end - first;
    if (n == 0 || m == 0) {
        for (s64 i = first; i < a_end; i++) old_changed[i] = 1;
        for (s64 j = first; j < b_end; j++) new_changed[j] = 1;
        return;
    }
    s32 *xv = talloc_array<s32>(n);
    s32 *yv = talloc_array<s32>(m);
    s32 classes = classify(a, first, a_end, b, first, b_end, xv, yv);
    // A line whose text the other side lacks is never kept: it is marked now
    // and left out of the search, which on edited files leaves that little
    // to do.
    u8 *in_old = talloc_array<u8>(classes);
    u8 *in_new = talloc_array<u8>(classes);
    memset(in_old, 0, (size_t)classes);
    memset(in_new, 0, (size_t)classes);
    for (s64 i = 0; i < n; i++) in_old[xv[i]] = 1;
    for (s64 j = 0; j < m; j++) in_new[yv[j]] = 1;
    s64 *x_line = talloc_array<s64>(n);
    s64 *y_line = talloc_array<s64>(m);
    s64 xlen = 0, ylen = 0;
    for (s64 i = 0; i < n; i++) {
        if (!in_new[xv[i]]) {
            old_changed[first + i] = 1;
            continue;
        }
        xv[xlen] = xv[i];
        x_line[xlen++] = first + i;
    }
    for (s64 j = 0; j < m; j++) {
        if (!in_old[yv[j]]) {
            new_changed[first + j] = 1;
            continue;
        }
        yv[ylen] = yv[j];
        y_line[ylen++] = first + j;
    }

    Diff_Search s;
    s.xv = xv;
    s.yv = yv;
    s.x_line = x_line;
    s.y_line = y_line;
    s.old_changed = old_changed;
    s.new_changed = new_changed;
    // Diagonals run from -ylen to xlen, and each search writes one past its ends.
    s64 diagonals = xlen + ylen + 3;
    s.fd = talloc_array<s64>(diagonals) + ylen + 1;
    s.bd = talloc_array<s64>(diagonals) + ylen + 1;
    compare_ranges(&s, 0, xlen, 0, ylen);
}

// ---- Joining changes ------------------------------------------------------------

// Whether a run [first, end) of one side's changes can move by the given
// number of lines (up when negative) over kept lines: each line it leaves
// must equal the line it takes.
static bool run_can_move(const Diff_Myers_Lines &lines, s64 first, s64 end, s64 by) {
    for (s64 t = 0; t < (by < 0 ? -by : by); t++) {
        bool same = by < 0 ? lines_equal(lines[(size_t)(first - 1 - t)], lines[(size_t)(end - 1 - t)])
                           : lines_equal(lines[(size_t)(first + t)], lines[(size_t)(end + t)]);
        if (!same) return false;
    }
    return true;
}

static void move_run(u8 *changed, s64 first, s64 end, s64 by) {
    memset(changed + first, 0, (size_t)(end - first));
    memset(changed + first + by, 1, (size_t)(end - first));
}

// A change that only deletes or only adds lines can often sit a few lines
// up or down at the same cost: moved next to the change before or after it,
// the two print as one chunk (a "c" instead of an "a" and a "d"). The kept
// lines it passes over still equal the lines they pair with.
static void join_changes(const Diff_Myers_Lines &a, const Diff_Myers_Lines &b, u8 *old_changed, u8 *new_changed) {
    s64 n = (s64)a.size();
    s64 m = (s64)b.size();
    auto kept = [&](s64 i, s64 j) { return i < n && j < m && !old_changed[i] && !new_changed[j]; };
    s64 i = 0, j = 0;
    s64 after_i = -1;  // just after the change before; -1: none yet
    while (i < n || j < m) {
        if (kept(i, j)) {
            i++, j++;
            continue;
        }
        s64 old_end = i, new_end = j;
        while (old_end < n && old_changed[old_end]) old_end++;
        while (new_end < m && new_changed[new_end]) new_end++;
        bool only_old = new_end == j, only_new = old_end == i;
        if (only_old || only_new) {
            const Diff_Myers_Lines &lines = only_old ? a : b;
            u8 *changed = only_old ? old_changed : new_changed;
            s64 first = only_old ? i : j, end = only_old ? old_end : new_end;
            s64 up = after_i < 0 ? 0 : i - after_i;  // kept lines back to the change before
            s64 down = 0;                            // and on to the change after
            while (kept(old_end + down, new_end + down)) down++;
            bool at_the_end = old_end + down >= n && new_end + down >= m;
            if (up > 0 && run_can_move(lines, first, end, -up)) {
                move_run(changed, first, end, -up);
                old_end -= up;  // the kept lines now follow it
                new_end -= up;
            } else if (down > 0 && !at_the_end && run_can_move(lines, first, end, down)) {
                move_run(changed, first, end, down);
                old_end += down;
                new_end += down;
            }
        }
        after_i = old_end;
        i = old_end;
        j = new_end;
    }
}

// ---- The script and its chunks --------------------------------------------------

Array<Diff_Myers_Edit> diff_myers(const Diff_Myers_Lines &a, const Diff_Myers_Lines &b) {
    Array<Diff_Myers_Edit> script;
    s64 n = (s64)a.size();
    s64 m = (s64)b.size();
    // Two empty texts: nothing to search (and no diagonal to read).
    if (n + m == 0) return script;

    Temporary_Storage_Mark mark = get_temporary_storage_mark();
    s64 prefix = 0;
    while (prefix < n && prefix < m && lines_equal(a[(size_t)prefix], b[(size_t)prefix])) prefix++;
    s64 suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           lines_equal(a[(size_t)(n - 1 - suffix)], b[(size_t)(m - 1 - suffix)]))
        suffix++;
    u8 *old_changed = talloc_array<u8>(n);
    u8 *new_changed = talloc_array<u8>(m);
    memset(old_changed, 0, (size_t)n);
    memset(new_changed, 0, (size_t)m);
    mark_changes(a, b, prefix, n - suffix, m - suffix, old_changed, new_changed);
    join_changes(a, b, old_changed, new_changed);

    s64 kept = n;
    for (s64 i = 0; i < n; i++) kept -= old_changed[i];
    script.reserve((size_t)(n + m - kept));
    // Walking back from the end; each run of changes gives its additions
    // first, so that read forward its deletions come first.
    s64 x = n;
    s64 y = m;
    while (x > 0 || y > 0) {
        if (x > 0 && y > 0 && !old_changed[x - 1] && !new_changed[y - 1]) {
            x--;
            y--;
            script.push_back(Diff_Myers_Edit{x, y, b[(size_t)y], Diff_Myers_Edit_Type::KEEP});
            continue;
        }
        while (y > 0 && new_changed[y - 1]) {
            y--;
            script.push_back(Diff_Myers_Edit{x - 1, y, b[(size_t)y], Diff_Myers_Edit_Type::ADD});
        }
        while (x > 0 && old_changed[x - 1]) {
            x--;
            script.push_back(Diff_Myers_Edit{x, y - 1, a[(size_t)x], Diff_Myers_Edit_Type::DELETE});
        }
    }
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

// ---- Printing and reverting -----------------------------------------------------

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
