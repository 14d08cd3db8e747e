// ASCII DXF text of the drawing model: framing, common groups and each
// record's own groups in their fixed order.
#include "vesk/dxf/dxf_writer.h"

#include <cstdio>

#include "vesk/assert.h"

namespace vesk {
namespace DXF {

namespace {

// Turns the drawing model into text made of pairs of lines, a group code and then its value. The
// write_group overloads format one pair each; the stream operators write what frames a section,
// table, table entry, entity or object and then call its write method for the groups of its own.
// Containers stream their children through those same operators, so framing nests.
// DXFWriter::begin sets the number format that the float overload depends on, so it comes before
// any record, and end restores the caller's format after the closing marker.
void write_line(UTF8OutputStream& stream, const std::string& text) {
  stream.write(text.data(), std::streamsize(text.size()));
  stream.put('\n');
}

void write_code(UTF8OutputStream& stream, int code) { write_line(stream, std::to_string(code)); }

}  // namespace

std::string encode_text(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char ch : latin1) {
    const unsigned char b = static_cast<unsigned char>(ch);
    // A line break inside a value would end its line early, and every later code and value would
    // be read out of step.
    if (b == '\n' || b == '\r') continue;
    if (b >= 0x80 && b <= 0x9F) {
      // Windows-1252 puts other characters at these bytes; the Latin-1
      // control characters the model means are written as escapes.
      char escape[8];
      // The escape is seven characters and a terminator, which fills the array exactly: byte 0x85
      // becomes \U+0085.
      std::snprintf(escape, sizeof escape, "\\U+%04X", unsigned(b));
      out += escape;
    } else {
      out.push_back(ch);  // ASCII and 0xA0..0xFF are the same in both
    }
  }
  return out;
}

void write_group(UTF8OutputStream& stream, int code, const std::string& text) {
  write_code(stream, code);
  write_line(stream, encode_text(text));
}

void write_group(UTF8OutputStream& stream, int code, int32_t value) {
  write_code(stream, code);
  // std::to_string ignores the stream's flags, so integers stay decimal whatever the caller has
  // set.
  write_line(stream, std::to_string(value));
}

void write_group(UTF8OutputStream& stream, int code, float value) {
  write_code(stream, code);
  // Printed with the stream's current precision. At the 10 digits set by begin, the float 0.1
  // comes out as 0.1000000015.
  static_cast<std::ostream&>(stream) << static_cast<double>(value);
  stream.put('\n');
}

void write_handle_group(UTF8OutputStream& stream, int code, uint32_t value) {
  char hex[12];
  // Upper-case hexadecimal without prefix or padding: 255 is written as FF. A 32-bit value needs
  // at most eight digits and the terminator.
  std::snprintf(hex, sizeof hex, "%X", unsigned(value));
  write_code(stream, code);
  write_line(stream, hex);
}

// ---- Writer -------------------------------------------------------------------

void DXFWriter::begin() {
  // The caller's format is saved once. A second begin before end would otherwise save the writer's
  // own settings and lose the caller's.
  if (!begun_) {
    saved_flags_ = stream_.flags();
    saved_precision_ = stream_.precision();
    begun_ = true;
  }
  // Replacing all flags also drops fixed and scientific notation, so floats print in the general
  // form.
  stream_.flags(std::ios_base::dec);
  stream_.precision(10);
  push_comment("Automatically created by KORVU software, VANDR Inc");
}

void DXFWriter::push_comment(const std::string& text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = text.find('\n', start);
    // Each line of the text needs a 999 group of its own, because encode_text would drop the break
    // and join the lines. "a\nb" gives two groups, and an empty text still gives one empty group.
    write_group(stream_, 999, text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    if (stop == std::string::npos) break;
    start = stop + 1;
  }
}

void DXFWriter::end() {
  write_code(stream_, 0);
  // Written directly rather than through write_line, so no line feed follows the marker.
  stream_.write("EOF", 3);
  if (begun_) {
    stream_.flags(saved_flags_);
    stream_.precision(saved_precision_);
    begun_ = false;
  }
}

// ---- Framing ------------------------------------------------------------------

UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Section& section) {
  write_group(stream, 0, std::string("SECTION"));
  write_group(stream, 2, std::string(section.name()));
  section.write(stream);
  write_group(stream, 0, std::string("ENDSEC"));
  return stream;
}

UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Table& table) {
  write_group(stream, 0, std::string("TABLE"));
  write_group(stream, 2, std::string(table.name()));
  // A zero handle stands for a table without one; the owner and the subclass marker are then left
  // out as well. An owner of -1 drops only the owner group.
  if (table.handle.value() != 0) {
    stream << table.handle;
    if (table.owner.value() != -1) stream << table.owner;
    write_group(stream, 100, std::string("AcDbSymbolTable"));
  }
  table.write(stream);
  write_group(stream, 0, std::string("ENDTAB"));
  return stream;
}

UTF8OutputStream& operator<<(UTF8OutputStream& stream, const TableEntry& record) {
  write_group(stream, 0, std::string(record.name()));
  if (record.handle != 0) {
    // The group code for the handle comes from the record itself, where tables and entities stream
    // a handle that brings its own code.
    write_handle_group(stream, record.handle_code, record.handle);
    if (record.owner.value() != -1) stream << record.owner;
    write_group(stream, 100, std::string("AcDbSymbolTableRecord"));
    write_group(stream, 100, std::string(record.class_name()));
  }
  // Name and flags are common to all table entries and come after the markers but before the
  // record's own groups.
  stream << record.entry_name << record.flags;
  return record.write(stream);
}

UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Entity& entity) {
  write_group(stream, 0, std::string(entity.name()));
  if (entity.handle.value() != 0) {
    stream << entity.handle;
    if (entity.owner.value() != -1) stream << entity.owner;
    write_group(stream, 100, std::string("AcDbEntity"));
    // An entity may return null here when it has no marker of its own; the AcDbEntity marker is
    // written regardless.
    if (const char* marker = entity.class_name()) write_group(stream, 100, std::string(marker));
  }
  stream << entity.layer;
  return entity.write(stream);
}

UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Object& object) {
  // A missing handle is the builder's fault; the object is written all the
  // same so the rest of the drawing stays whole.
  ASSERT_AT(object.handle.value() != 0, "vesk/src/DXFModel", 118, "value.handle.value() != 0");
  write_group(stream, 0, std::string(object.name()));
  // No value is tested here, unlike in tables and entities: handle, owner and class marker are
  // written for every object.
  stream << object.handle << object.owner;
  write_group(stream, 100, std::string(object.class_name()));
  return object.write(stream);
}

// ---- Own groups -----------------------------------------------------------------

UTF8OutputStream& LineType::write(UTF8OutputStream& stream) const {
  // Each field streams its own group, so the order of this chain is the order in the file. The
  // same holds for the write methods below.
  return stream << description << alignment << dash_count << pattern_length;
}

UTF8OutputStream& Layer::write(UTF8OutputStream& stream) const {
  return stream << colour << line_type;
}

UTF8OutputStream& UCS::write(UTF8OutputStream& stream) const {
  return stream << origin << x_axis << y_axis;
}

UTF8OutputStream& View::write(UTF8OutputStream& stream) const {
  return stream << size << centre << direction << target << lens_length << clipping << twist_angle
                << view_mode;
}

UTF8OutputStream& ViewPort::write(UTF8OutputStream& stream) const {
  return stream << lower_left << upper_right << centre << snap_base << snap_spacing << grid_spacing
                << direction << target << height << aspect_ratio << lens_length << clipping
                << snap_rotation << twist_angle << view_mode << circle_zoom << fast_zoom << ucs_icon
                << snap_on << grid_on << snap_style << snap_isometric_plane;
}

template <class Record>
UTF8OutputStream& RecordTable<Record>::write(UTF8OutputStream& stream) const {
  write_group(stream, 70, static_cast<int32_t>(records.size()));
  // The cast selects the TableEntry operator, which writes the name, handle and flags and then
  // reaches the record's own write through the base class.
  for (const Record& record : records) stream << static_cast<const TableEntry&>(record);
  return stream;
}

// The body of RecordTable::write is visible only here, so each record type used in a table must be
// instantiated in this list or the program will not link.
template class RecordTable<LineType>;
template class RecordTable<Layer>;
template class RecordTable<Style>;
template class RecordTable<View>;
template class RecordTable<ViewPort>;
template class RecordTable<DimStyle>;
template class RecordTable<AppId>;

UTF8OutputStream& Vertex::write(UTF8OutputStream& stream) const {
  return stream << location << flags;
}

UTF8OutputStream& Face::write(UTF8OutputStream& stream) const {
  stream << location << flags << indices.a << indices.b << indices.c;
  // A fourth index of zero marks a face with three corners, and its group is left out.
  if (indices.d.value() != 0) stream << indices.d;
  return stream;
}

UTF8OutputStream& Polyline::write(UTF8OutputStream& stream) const {
  // Both counts come from their own fields, not from the sizes of the vectors written below, so
  // whoever fills the polyline must keep them in step.
  stream << vertices_follow << polyline_flags << colour << vertex_count << face_count;
  for (const Vertex& vertex : vertices) stream << static_cast<const Entity&>(vertex);
  for (const Face& face : faces) stream << static_cast<const Entity&>(face);
  return stream;
}

UTF8OutputStream& Point::write(UTF8OutputStream& stream) const { return stream << location; }

UTF8OutputStream& Line::write(UTF8OutputStream& stream) const { return stream << start << end; }

UTF8OutputStream& Dictionary::write(UTF8OutputStream& stream) const {
  stream << cloning;
  // Each entry is a pair, the name directly followed by the object it refers to.
  for (const Entry& entry : entries) stream << entry.name << entry.object;
  return stream;
}

UTF8OutputStream& Material::write(UTF8OutputStream& stream) const {
  return stream << material_name << diffuse_colour_method << diffuse_colour << diffuse_map_source
                << diffuse_map_file << gloss;
}

// ---- Section bodies -----------------------------------------------------------

UTF8OutputStream& Header::write(UTF8OutputStream& stream) const {
  // A header variable is its name under code 9 followed by the value's own group, so each name
  // must stay directly before its value.
  write_group(stream, 9, std::string("$ACADVER"));
  stream << version;
  write_group(stream, 9, std::string("$INSBASE"));
  stream << insertion_base;
  write_group(stream, 9, std::string("$INSUNITS"));
  stream << insertion_units;
  write_group(stream, 9, std::string("$EXTMIN"));
  stream << extents_min;
  write_group(stream, 9, std::string("$EXTMAX"));
  return stream << extents_max;
}

UTF8OutputStream& Tables::write(UTF8OutputStream& stream) const {
  // Empty children are skipped, here and in the entity and object lists.
  for (const ChildTable& child : children)
    if (const Table* table = child.get()) stream << *table;
  return stream;
}

UTF8OutputStream& Entities::write(UTF8OutputStream& stream) const {
  for (const ChildEntity& child : children)
    if (const Entity* entity = child.get()) stream << *entity;
  return stream;
}

UTF8OutputStream& Objects::write(UTF8OutputStream& stream) const {
  for (const ChildObject& child : children)
    if (const Object* object = child.get()) stream << *object;
  return stream;
}

}  // namespace DXF
}  // namespace vesk
