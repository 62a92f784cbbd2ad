#pragma once
// Line-by-line comparison of two texts with Myers's O(ND) greedy algorithm:
// cut texts into lines, find a shortest edit script, group it into chunks,
// print chunks in the classic normal diff form, undo one chunk.
//
// Nothing copies line text: lines, edits and chunks are views into the
// caller's text buffers, which must outlive them.
#include "Base/Types.h"

// A line keeps its ending ("\n", or "\r\n" when not converted). A text that
// ends with a newline has an empty last line, so a missing final newline is
// itself a difference.
using Diff_Myers_Lines = Array<std::string_view>;

enum class Diff_Myers_Edit_Type : u8 { KEEP = 0, ADD = 1, DELETE = 2 };

struct Diff_Myers_Edit {
    // KEEP, DELETE: the old line's index. ADD: the old line the new line
    // follows (-1 before the first).
    s64 old_index = 0;
    // KEEP, ADD: the new line's index. DELETE: the new line the deleted line
    // followed (-1 before the first).
    s64 new_index = 0;
    // The new text's line for KEEP and ADD, the old text's for DELETE.
    std::string_view line;
    Diff_Myers_Edit_Type type = Diff_Myers_Edit_Type::KEEP;
};

// Splits text into lines. With convert_crlf every "\r\n" becomes "\n" by
// overwriting the "\r" in place, so texts that differ only in line endings
// compare equal; the text is left unchanged otherwise.
Diff_Myers_Lines diff_myers_split(char *text, s64 count, bool convert_crlf);

// A shortest edit script in reverse order: element 0 is the last edit of the
// texts. Read forward, the changes between two KEEP edits list their DELETE
// edits before their ADD edits. The working arrays live in the temporary
// storage only during the call and grow linearly with the two line counts,
// however many differences there are (about 30 bytes per line).
Array<Diff_Myers_Edit> diff_myers(const Diff_Myers_Lines &old_lines, const Diff_Myers_Lines &new_lines);

// Edits in forward order; a chunk with context starts and ends with KEEP
// edits.
using Diff_Myers_Chunk = Array<Diff_Myers_Edit>;

struct Diff_Myers_Chunks {
    Array<Diff_Myers_Chunk> chunks;  // in text order
    s64 add_count = 0;               // over the whole script
    s64 delete_count = 0;
};

// Groups the changes of a script with up to context_lines equal lines around
// them (negative counts as 0). Changes fewer than 2 * context_lines equal
// lines apart share a chunk.
Diff_Myers_Chunks diff_myers_build_edit_chunks(const Array<Diff_Myers_Edit> &script, s64 context_lines);

// Appends each chunk as a header such as "3c3", "5a6,7" or "1d0" (none for a
// chunk that starts with context) and its lines: "< " old, "> " new, "---"
// where the kind of line changes, line endings dropped, and "\ No newline at
// end of file" after a line without one.
void diff_myers_print_to_builder(std::string *builder, const Array<Diff_Myers_Chunk> &chunks);

// The new text with one chunk's changes undone, in the temporary storage, for
// the caller to write back. An empty chunk gives an empty text.
std::string_view diff_myers_revert_chunk_talloc(const Diff_Myers_Lines &new_lines, const Diff_Myers_Chunk &chunk);
