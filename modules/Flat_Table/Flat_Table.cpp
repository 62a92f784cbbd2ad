/*
 * Hashes key bytes with XXH3, turning a zero result into 1.
 */
#include "Flat_Table/Flat_Table.h"

#include <xxhash.h>

u64 flat_table_hash_bytes(const void *data, s64 size) {
    u64 h = XXH3_64bits(data, (size_t)size);
    return h ? h : 1;
}
