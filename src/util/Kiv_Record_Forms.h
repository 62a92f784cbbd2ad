#pragma once
// The forms a stored record is encoded in, named once per record in the .cpp
// of its area. Each line compiles the codecs of one form there, so those lists
// are the catalogue of what is encoded and how; a writer asked of an old
// layout (__dv7, __dv8) stops the build.
#include "Dv_Serialization/Dv_Serialization.h"

#define KIV_FORM_BINARY(T) DV_INSTANTIATE_BINARY(T)
#define KIV_FORM_BINARY_READER(T) template bool read_binary<T>(Dv_In, s64 *, T *);
#define KIV_FORM_TEXT_WRITER(T) template void write_text<T>(std::string &, const T &, std::string_view, s64, bool);
#define KIV_FORM_TEXT_READER(T) template bool read_text<T>(std::string_view, s64 *, T *, s64, bool, bool);
#define KIV_FORM_TEXT(T) KIV_FORM_TEXT_WRITER(T) KIV_FORM_TEXT_READER(T)
#define KIV_FORM_CSV_WRITER(T) template void write_csv<T>(std::string &, const T &);
#define KIV_FORM_CSV_READER(T) template bool read_csv<T>(std::string_view, s64 *, T *);
#define KIV_FORM_CSV(T) KIV_FORM_CSV_WRITER(T) KIV_FORM_CSV_READER(T)
