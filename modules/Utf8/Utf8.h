#pragma once
// UTF-8 in counted strings: encoding one code point, and taking a text apart
// one character at a time without copying.
//
// Walking a text: take the first character, decode it, advance the text by
// the character's byte count, repeat until the text is empty. The walk never
// reads past the text and always advances, whatever the bytes: file names
// reach it as arbitrary bytes.
#include "Base/Allocator.h"

// The 1 to 4 bytes of the code point, in the per-tick temporary storage.
// Code points above U+10FFFF, which have no UTF-8 form, give U+FFFD.
std::string_view unicode_to_utf8(u32 code_point);
// The same from the given allocator; one without a procedure means the
// current allocator.
std::string_view unicode_to_utf8(u32 code_point, Allocator allocator);

// Writes the UTF-8 form of the code point (U+FFFD above U+10FFFF) to `out`
// and returns its byte count, 1 to 4.
s64 utf8_encode(u32 code_point, char out[4]);

// A view of the text's first character, pointing into the text. An empty
// text gives the empty view. When the text does not begin with a well-formed
// character (a continuation byte, a character cut off by the end of the text,
// a bad continuation byte, an overlong form, a value above U+10FFFF) the view
// is that one byte, so that a walk keeps every byte and never overruns.
// Surrogates U+D800 to U+DFFF count as ordinary three-byte characters.
std::string_view utf8_get_first_character_noalloc(std::string_view text);

// Whether the text is UTF-8 throughout: every character well formed in the
// sense above (shortest form, at most U+10FFFF, none cut off). Surrogates
// pass, as they do above. The one rule for names from the disk and from
// people alike.
bool utf8_is_valid(std::string_view text);

// The code point of a character view. A view of one byte gives that byte,
// also when it is 0x80 or above (a byte that begins no character); the empty
// view gives 0; a view of more than four bytes is decoded from its first four.
u32 utf8_to_unicode(std::string_view character);
