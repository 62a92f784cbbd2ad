#pragma once
// Dv, the serializer. Include this header to declare records and use their
// binary and text forms and files.
//
// Declaring (see Dv_Describe.h for the full list of macros and rules):
//   DV_ENUM(Kiv_Merge_Type, u8, (CHERRY_PICK, 0), (FULL, 1))
//   DV_RECORD(Kiv_Merge, (u32, cl_id, "dv"), (Kiv_Merge_Type, type, "dv"))
//   DV_LAYOUT(Kiv_Merge, 8, (cl_id, 0), (type, 4))     // for images kept in files
//
// Using:
//   std::string bytes(binary_size(v), '\0'); s64 at = 0;
//   write_binary(Dv_Out(bytes), &at, v);              // false when out of room
//   read_binary(Dv_In(bytes), &at, &fresh_value);     // false on short or bad input
//   dv_free(&value);                                   // releases what reading allocated
//   kiv_write_dv_binary(path, db, 0600);               // header + value, saved atomically
//   kiv_load_dv_binary(path, &db);                     // LOADED, UPGRADED, MISSING, TOO_NEW ...
//   print("%", v);                                     // "{ cl_id: 12; type: FULL; }", without NoPrint members
//   kiv_expand_union(message, f);                      // f(active alternative) of a tagged union
//
// Text (Dv_Text_Writer.h, Dv_Text_Reader.h):
//   write_text(sb, v, "name", 0);                      // one property; force_csv for csv arrays
//   read_text(buffer, &offset, &v, 0);                 // the same property back, name not compared
//   kiv_write_dv(path, v, "name");                     // header line + one property, atomically
//   kiv_load_dv_text(path, &v);                        // as kiv_load_dv_binary
// A file of several properties is written and read property after property.
//
// Compile time: a header declaring a large record (a message envelope, a
// database) adds DV_EXTERN_BINARY(T) / DV_EXTERN_FREE(T) after it, and one .cpp
// of its area DV_INSTANTIATE_BINARY(T) / DV_INSTANTIATE_FREE(T), and likewise
// DV_EXTERN_TEXT(T) / DV_INSTANTIATE_TEXT(T) for the text forms.
//
// Adding a form (text, csv, printers) is one more template over the same
// descriptions, shaped like write_binary in Dv_Binary.h:
//   dv::for_each_member<T>([&](auto i) {
//       constexpr size_t I = decltype(i)::value;
//       constexpr auto m = dv::member_v<T, I>;     // m.name, m.ptr, m.notes.has("NoPrint")
//       constexpr dv::Dv_Note n = dv::note_v<T, I>;  // n.serialize, n.csv, n.union_selector_index
//       ... value.*m.ptr ...
//   });
// with dv::record_name<T> ("" when anonymous), dv::record_flags<T> (union, old
// layout and its data version), dv::kind_v<T>, dv::array_kind<T>,
// dv::enum_info_v<E>.values (names and values), dv::visit_union<T, I>.
#include "Dv_Serialization/Dv_Binary.h"
#include "Dv_Serialization/Dv_Describe.h"
#include "Dv_Serialization/Dv_File.h"
#include "Dv_Serialization/Dv_Free.h"
#include "Dv_Serialization/Dv_Header.h"
#include "Dv_Serialization/Dv_Print.h"
#include "Dv_Serialization/Dv_Rules.h"
#include "Dv_Serialization/Dv_Text_Reader.h"
#include "Dv_Serialization/Dv_Text_Writer.h"
