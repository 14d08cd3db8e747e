// Ruby class KorvuOutputFile over a FileOutputStream. A file opened without
// append is written beside its path and renamed into place when it is closed
// (or collected) without a write error, so a failed write never replaces a
// good file. Strings are written as the bytes Ruby holds; numbers in the
// standard stream formatting of the "C" locale.
#include "output_file.h"

#include <locale>
#include <new>

#include "ruby_values.h"
#include "vesk/file_streams.h"

namespace korvu_ext {

namespace {

using vesk::FileOutputStream;

void mark_korvu_output_file(void*) {}

// Destroying the stream flushes it and closes the file.
void free_korvu_output_file(void* data) { delete static_cast<FileOutputStream*>(data); }

size_t size_korvu_output_file(const void*) { return sizeof(FileOutputStream); }

const rb_data_type_t output_file_type = {
    "KorvuExt::KorvuOutputFile",
    {mark_korvu_output_file, free_korvu_output_file, size_korvu_output_file, nullptr, {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

FileOutputStream* stream_of(VALUE self) {
  return static_cast<FileOutputStream*>(rb_check_typeddata(self, &output_file_type));
}

VALUE allocate_korvu_output_file(VALUE klass) {
  FileOutputStream* stream = new (std::nothrow) FileOutputStream();
  if (!stream) rb_memerror();
  stream->imbue(std::locale::classic());
  return TypedData_Wrap_Struct(klass, &output_file_type, stream);
}

VALUE korvu_output_file_initialize(VALUE self) { return self; }

// open(path, append = nil, binary = nil)
VALUE korvu_output_file_open(int argc, VALUE* argv, VALUE self) {
  if (argc < 1 || argc > 3) return Qnil;
  FileOutputStream* stream = stream_of(self);
  if (NIL_P(argv[0])) return Qnil;
  VALUE path_value = argv[0];
  const std::string path = StringValueCStr(path_value);
  std::ios_base::openmode mode = std::ios_base::out;
  if (argc >= 2 && is_flag_set(argv[1])) mode |= std::ios_base::app;
  if (argc >= 3 && is_flag_set(argv[2])) mode |= std::ios_base::binary;
  try {
    if (stream->is_open()) {
      stream->setstate(std::ios_base::failbit);
      return self;
    }
    stream->open(path, mode);
    if (stream->is_open())
      stream->clear();
    else
      stream->setstate(std::ios_base::failbit);
  } catch (...) {
    stream->setstate(std::ios_base::badbit);
  }
  return self;
}

template <typename Write>
VALUE write_with(VALUE self, Write&& write) {
  FileOutputStream* stream = stream_of(self);
  try {
    write(*stream);
  } catch (...) {
    stream->setstate(std::ios_base::badbit);
  }
  return self;
}

VALUE korvu_output_file_puts(VALUE self, VALUE text) {
  if (NIL_P(text)) return Qnil;
  StringValue(text);
  const std::string bytes(RSTRING_PTR(text), size_t(RSTRING_LEN(text)));
  return write_with(self, [&](FileOutputStream& s) { s.write(bytes.data(), std::streamsize(bytes.size())); });
}

VALUE korvu_output_file_putln(VALUE self, VALUE text) {
  if (NIL_P(text)) return Qnil;
  StringValue(text);
  const std::string bytes(RSTRING_PTR(text), size_t(RSTRING_LEN(text)));
  return write_with(self, [&](FileOutputStream& s) {
    s.write(bytes.data(), std::streamsize(bytes.size()));
    s.put('\n');
    s.flush();
  });
}

VALUE korvu_output_file_putd(VALUE self, VALUE number) {
  if (NIL_P(number)) return Qnil;
  const double value = NUM2DBL(number);
  return write_with(self, [&](FileOutputStream& s) { s << value; });
}

VALUE korvu_output_file_puti(VALUE self, VALUE number) {
  if (NIL_P(number)) return Qnil;
  const int value = NUM2INT(number);
  return write_with(self, [&](FileOutputStream& s) { s << value; });
}

VALUE korvu_output_file_close(VALUE self) {
  FileOutputStream* stream = stream_of(self);
  try {
    if (!stream->close()) stream->setstate(std::ios_base::failbit);
  } catch (...) {
    stream->setstate(std::ios_base::badbit);
  }
  return self;
}

VALUE korvu_output_file_good(VALUE self) { return stream_of(self)->good() ? Qtrue : Qfalse; }

}  // namespace

void register_korvu_output_file(VALUE module) {
  VALUE klass = rb_define_class_under(module, "KorvuOutputFile", rb_cObject);
  rb_gc_register_mark_object(klass);
  rb_define_alloc_func(klass, allocate_korvu_output_file);
  rb_define_method(klass, "initialize", korvu_output_file_initialize, 0);
  rb_define_method(klass, "open", korvu_output_file_open, -1);
  rb_define_method(klass, "puts", korvu_output_file_puts, 1);
  rb_define_method(klass, "putd", korvu_output_file_putd, 1);
  rb_define_method(klass, "puti", korvu_output_file_puti, 1);
  rb_define_method(klass, "putln", korvu_output_file_putln, 1);
  rb_define_method(klass, "close", korvu_output_file_close, 0);
  rb_define_method(klass, "good", korvu_output_file_good, 0);
}

}  // namespace korvu_ext
