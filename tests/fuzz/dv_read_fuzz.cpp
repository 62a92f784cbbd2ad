// Feeds arbitrary bytes to the binary readers of representative records: a
// message-like record with a union, a record of strings and arrays with an
// anonymous element record, a database of images, and arrays of them (the
// message envelopes have a target of their own, message_read_fuzz). A read
// must never crash, leak or read outside its bytes; whatever reads back must
// write and read again to the same bytes.
#include <cstdlib>

#include "dv_test_records.h"

template <class T> static void check(const uint8_t *data, size_t size) {
    T value{};
    s64 offset = 0;
    bool ok = read_binary(Dv_In(data, (s64)size), &offset, &value);
    if (offset < 0 || offset > (s64)size) abort();
    if (ok) {
        std::string bytes((size_t)binary_size(value), '\0');
        s64 w = 0;
        if (!write_binary(Dv_Out(bytes), &w, value) || w != (s64)bytes.size()) abort();
        T again{};
        s64 r = 0;
        if (!read_binary(Dv_In(bytes), &r, &again) || r != w) abort();
        std::string twice((size_t)binary_size(again), '\0');
        s64 w2 = 0;
        if (!write_binary(Dv_Out(twice), &w2, again) || twice != bytes) abort();
    }
    dv_free(&value);
}

// Old layouts have readers only.
template <class T> static void check_read_only(const uint8_t *data, size_t size) {
    T value{};
    s64 offset = 0;
    read_binary(Dv_In(data, (s64)size), &offset, &value);
    if (offset < 0 || offset > (s64)size) abort();
    dv_free(&value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check<Fx_Admin_Action>(data, size);
    check<Array<Fx_Admin_Action>>(data, size);
    check<Fx_Revision>(data, size);
    check<Fx_Changelist_Db>(data, size);
    check<Array<Fx_Conflict>>(data, size);
    check<Array<std::string>>(data, size);
    check_read_only<Fx_Changelist_Db__dv8>(data, size);
    return 0;
}
