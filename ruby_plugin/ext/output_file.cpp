// Ruby class KorvuOutputFile over a FileOutputStream. A file opened without
// append is written beside its path and renamed into place when it is closed
// (or collected) without a write error, so a failed write never replaces a
// good file. Only regular files are opened: a pipe or a device could hold
// the open for ever. Strings are written as the bytes Ruby holds; numbers in the
// standard stream formatting of the "C" locale.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <locale>
#include <new>

#include "ruby_values.h"
#include "wrapped_object.h"
#include "vesk/file_streams.h"

namespace korvu_ext {

namespace {

using vesk::FileOutputStream;

// What an open file holds besides the object: the stream's buffer. It is
// counted towards the next collection, and a collection is what closes
// dropped files.
constexpr size_t kBufferBytes = BUFSIZ;

// Numbers in the "C" locale; only regular files are opened.
struct OutputStream : FileOutputStream {
  OutputStream() {
    imbue(std::locale::classic());
    set_regular_files_only(true);
  }
};

// Destroying the stream flushes it and puts the file in place, as close
// does; a copy inherited by a forked process writes nothing. An open file
// cannot be shared by two objects: copies are refused.
struct OutputFileWrapping : Wrapping<OutputStream> {
  static constexpr const char* name = "KorvuExt::KorvuOutputFile";
  static size_t heap_bytes(const OutputStream&) { return kBufferBytes; }
};

using WrappedOutputFile = Wrapped<OutputFileWrapping>;

FileOutputStream* stream_of(VALUE self) { return &WrappedOutputFile::of(self); }

// The stream of an object about to write (FrozenError when it may not).
FileOutputStream* changing_stream_of(VALUE self) { return &WrappedOutputFile::changing(self); }

VALUE korvu_output_file_initialize(VALUE self) { return self; }

// Opens the path held by the checked String `path`; false with errno set
// when it could not be opened.
__attribute__((noinline)) bool open_stream(FileOutputStream& stream, VALUE path, std::ios_base::openmode mode) {
  try {
    stream.clear();
    stream.open(std::string(RSTRING_PTR(path), std::size_t(RSTRING_LEN(path))), mode);
    if (stream.is_open()) return true;
  } catch (...) {
    stream.setstate(std::ios_base::badbit);
    errno = ENOMEM;
  }
  return false;
}

// open(path, append = nil, binary = nil)
VALUE korvu_output_file_open(int argc, VALUE* argv, VALUE self) {
  if (argc < 1 || argc > 3) return Qnil;
  FileOutputStream* stream = changing_stream_of(self);
  if (NIL_P(argv[0])) return Qnil;
  check_path_string(argv[0]);
  std::ios_base::openmode mode = std::ios_base::out;
  if (argc >= 2 && is_flag_set(argv[1])) mode |= std::ios_base::app;
  if (argc >= 3 && is_flag_set(argv[2])) mode |= std::ios_base::binary;
  if (stream->is_open()) {
    stream->setstate(std::ios_base::failbit);
    return self;
  }
  if (!open_stream(*stream, argv[0], mode)) {
    // Files dropped without a close are closed by the collector: let it run
    // before giving up, as the interpreter does for its own files.
    if (errno == EMFILE || errno == ENFILE) {
      rb_gc();
      if (open_stream(*stream, argv[0], mode)) return self;
    }
    stream->setstate(std::ios_base::failbit);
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

// The bytes are written from the String itself: no copy that could fail.
VALUE korvu_output_file_puts(VALUE self, VALUE text) {
  changing_stream_of(self);
  if (NIL_P(text)) return Qnil;
  StringValue(text);
  const VALUE result = write_with(self, [&](FileOutputStream& s) {
    s.write(RSTRING_PTR(text), std::streamsize(RSTRING_LEN(text)));
  });
  RB_GC_GUARD(text);
  return result;
}

VALUE korvu_output_file_putln(VALUE self, VALUE text) {
  changing_stream_of(self);
  if (NIL_P(text)) return Qnil;
  StringValue(text);
  const VALUE result = write_with(self, [&](FileOutputStream& s) {
    s.write(RSTRING_PTR(text), std::streamsize(RSTRING_LEN(text)));
    s.put('\n');
    s.flush();
  });
  RB_GC_GUARD(text);
  return result;
}

VALUE korvu_output_file_putd(VALUE self, VALUE number) {
  changing_stream_of(self);
  if (NIL_P(number)) return Qnil;
  const double value = NUM2DBL(number);
  return write_with(self, [&](FileOutputStream& s) { s << value; });
}

VALUE korvu_output_file_puti(VALUE self, VALUE number) {
  changing_stream_of(self);
  if (NIL_P(number)) return Qnil;
  const int value = NUM2INT(number);
  return write_with(self, [&](FileOutputStream& s) { s << value; });
}

VALUE korvu_output_file_close(VALUE self) {
  FileOutputStream* stream = changing_stream_of(self);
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
  WrappedOutputFile::define(klass);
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
