// In-memory model of an ASCII DXF drawing of release 12 (AC1009): a header,
// symbol tables with their records, entities and the two objects of later
// releases (a dictionary and a material). Every field is a typed group value
// whose type carries its DXF group code and default, so a record's fields and
// the groups written for them cannot drift apart. The model is built, written
// once by DXFWriter (dxf_writer.h) and dropped; there is no reader.
//
// Handles are plain stored numbers that the builder chooses. A table, table
// record or entity whose handle is 0 is written without its handle, owner and
// subclass-marker groups, so a drawing with all handles 0 and no objects
// section is a plain release 12 file. Objects always carry a handle.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vesk/object_pointer.h"
#include "vesk/utf8_text.h"

namespace vesk {
namespace DXF {

// ---- Group values ---------------------------------------------------------
// Each instance is its own type; its group code is `code`. Values are plain:
// copied freely, set by assigning a number or text, read with value(). They
// do not convert to numbers implicitly, so a stream cannot write one without
// its group code.

template <int Code, int32_t Default>
class Int {
 public:
  static constexpr int code = Code;
  Int() = default;
  explicit Int(int32_t v) : value_(v) {}
  Int& operator=(int32_t v) {
    value_ = v;
    return *this;
  }
  int32_t value() const { return value_; }

 private:
  int32_t value_ = Default;
};

// A handle: written as the unsigned 32-bit value in upper-case hexadecimal.
template <int Code, int32_t Default>
class IntHex {
 public:
  static constexpr int code = Code;
  IntHex() = default;
  explicit IntHex(int32_t v) : value_(v) {}
  IntHex& operator=(int32_t v) {
    value_ = v;
    return *this;
  }
  int32_t value() const { return value_; }

 private:
  int32_t value_ = Default;
};

// A single-precision real that starts at Numerator / Denominator (rounded
// once, to the float nearest the quotient).
template <int Code, int Numerator, int Denominator>
class Float {
 public:
  static constexpr int code = Code;
  Float() = default;
  explicit Float(float v) : value_(v) {}
  Float& operator=(float v) {
    value_ = v;
    return *this;
  }
  float value() const { return value_; }

 private:
  float value_ = static_cast<float>(Numerator) / static_cast<float>(Denominator);
};

template <int Code1, int Code2>
struct Float2D {
  Float2D() = default;
  Float2D(float x_value, float y_value) : x(x_value), y(y_value) {}
  void set(float x_value, float y_value) {
    x = x_value;
    y = y_value;
  }
  Float<Code1, 0, 1> x;
  Float<Code2, 0, 1> y;
};

template <int Code1, int Code2, int Code3>
struct Float3D {
  Float3D() = default;
  Float3D(float x_value, float y_value, float z_value) : x(x_value), y(y_value), z(z_value) {}
  void set(float x_value, float y_value, float z_value) {
    x = x_value;
    y = y_value;
    z = z_value;
  }
  Float<Code1, 0, 1> x;
  Float<Code2, 0, 1> y;
  Float<Code3, 0, 1> z;
};

template <int Code1, int Code2, int Code3, int Code4>
struct Int4D {
  void set(int32_t a_value, int32_t b_value, int32_t c_value, int32_t d_value) {
    a = a_value;
    b = b_value;
    c = c_value;
    d = d_value;
  }
  Int<Code1, 0> a;
  Int<Code2, 0> b;
  Int<Code3, 0> c;
  Int<Code4, 0> d;
};

// A byte string; its bytes are Latin-1 characters.
template <int Code>
class String {
 public:
  static constexpr int code = Code;
  String() = default;
  explicit String(std::string v) : value_(std::move(v)) {}
  String& operator=(std::string v) {
    value_ = std::move(v);
    return *this;
  }
  String& operator=(const char* v) {
    value_ = v ? v : "";
    return *this;
  }
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

// ---- Containers -------------------------------------------------------------

// An owned child of any class derived from T, or nothing; an empty slot is
// valid anywhere in a section and skipped when the section is written.
template <class T>
using Optional = ObjectPointerVectorElement<T>;

// The records of a table, in the order they were appended.
template <class T>
using SpecialVectorData = std::vector<T>;

template <class T>
class SpecialVector {
 public:
  void push_back(const T& record) { data_.push_back(record); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  typename SpecialVectorData<T>::const_iterator begin() const { return data_.begin(); }
  typename SpecialVectorData<T>::const_iterator end() const { return data_.end(); }

 private:
  SpecialVectorData<T> data_;
};

// ---- Table records -----------------------------------------------------------

class TableEntry {
 public:
  // handle_group_code: the code the handle is written under (5 for every
  // record the model makes itself).
  TableEntry(uint8_t handle_group_code, const std::string& entry_name, int32_t entry_flags);
  virtual ~TableEntry() = default;

  virtual const char* class_name() const = 0;  // subclass marker
  virtual const char* name() const = 0;        // record type
  // The record's own groups, after the common ones.
  virtual UTF8OutputStream& write(UTF8OutputStream& stream) const = 0;

  uint32_t handle = 0;  // 0: none
  uint8_t handle_code;
  IntHex<330, -1> owner;  // -1: none
  String<2> entry_name;
  Int<70, 64> flags;
};

class LineType : public TableEntry {
 public:
  LineType();  // "CONTINUOUS", flags 64
  const char* class_name() const override { return "AcDbLinetypeTableRecord"; }
  const char* name() const override { return "LTYPE"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  String<3> description{"Solid line"};
  Int<72, 65> alignment;  // the letter A
  Int<73, 0> dash_count;
  Float<40, 0, 1> pattern_length;
};

class Layer : public TableEntry {
 public:
  Layer();  // empty name, flags 64
  const char* class_name() const override { return "AcDbLayerTableRecord"; }
  const char* name() const override { return "LAYER"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Int<62, 7> colour;
  String<6> line_type{"CONTINUOUS"};
};

// Records without defaults of their own: the builder gives the base values.
class Style : public TableEntry {
 public:
  using TableEntry::TableEntry;
  const char* class_name() const override { return "AcDbTextStyleTableRecord"; }
  const char* name() const override { return "STYLE"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override { return stream; }
};

class UCS : public TableEntry {
 public:
  using TableEntry::TableEntry;
  const char* class_name() const override { return "AcDbUCSTableRecord"; }
  const char* name() const override { return "UCS"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Float3D<10, 20, 30> origin;
  Float3D<11, 21, 31> x_axis;
  Float3D<12, 22, 32> y_axis;
};

class View : public TableEntry {
 public:
  View();  // "Default", flags 0
  const char* class_name() const override { return "AcDbViewTableRecord"; }
  const char* name() const override { return "VIEW"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Float2D<40, 41> size{5, 10};  // height, width
  Float2D<10, 20> centre;
  Float3D<11, 21, 31> direction{0, 0, 1};
  Float3D<12, 22, 32> target;
  Float<42, 50, 1> lens_length;
  Float2D<43, 44> clipping;  // front, back
  Float<50, 0, 1> twist_angle;
  Int<71, 1> view_mode;
};

class ViewPort : public TableEntry {
 public:
  ViewPort();  // "*ACTIVE", flags 0
  const char* class_name() const override { return "AcDbViewportTableRecord"; }
  const char* name() const override { return "VPORT"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Float2D<10, 20> lower_left;
  Float2D<11, 21> upper_right{1, 1};
  Float2D<12, 22> centre;
  Float2D<13, 23> snap_base;
  Float2D<14, 24> snap_spacing{1, 1};
  Float2D<15, 25> grid_spacing;
  Float3D<16, 26, 36> direction{0, 0, 1};
  Float3D<17, 27, 37> target;
  Float<40, 5, 1> height;
  Float<41, 2, 1> aspect_ratio;
  Float<42, 50, 1> lens_length;
  Float2D<43, 44> clipping;  // front, back
  Float<50, 0, 1> snap_rotation;
  Float<51, 0, 1> twist_angle;
  Int<71, 1> view_mode;
  Int<72, 100> circle_zoom;
  Int<73, 1> fast_zoom;
  Int<74, 1> ucs_icon;
  Int<75, 0> snap_on;
  Int<76, 0> grid_on;
  Int<77, 0> snap_style;
  Int<78, 0> snap_isometric_plane;
};

class DimStyle : public TableEntry {
 public:
  using TableEntry::TableEntry;
  const char* class_name() const override { return "AcDbDimStyleTableRecord"; }
  const char* name() const override { return "DIMSTYLE"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override { return stream; }
};

class AppId : public TableEntry {
 public:
  AppId();  // "ACAD", flags 0
  const char* class_name() const override { return "AcDbRegAppTableRecord"; }
  const char* name() const override { return "APPID"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override { return stream; }
};

// ---- Tables -----------------------------------------------------------------

class Table {
 public:
  virtual ~Table() = default;
  virtual const char* name() const = 0;
  // The record count (group 70) and the records.
  virtual UTF8OutputStream& write(UTF8OutputStream& stream) const = 0;

  IntHex<5, 0> handle;     // 0: none
  IntHex<330, -1> owner;   // -1: none
};

template <class Record>
class RecordTable : public Table {
 public:
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  SpecialVector<Record> records;
};

class LineTypes : public RecordTable<LineType> {
 public:
  const char* name() const override { return "LTYPE"; }
};
class Layers : public RecordTable<Layer> {
 public:
  const char* name() const override { return "LAYER"; }
};
class Styles : public RecordTable<Style> {
 public:
  const char* name() const override { return "STYLE"; }
};
class Views : public RecordTable<View> {
 public:
  const char* name() const override { return "VIEW"; }
};
class ViewPorts : public RecordTable<ViewPort> {
 public:
  const char* name() const override { return "VPORT"; }
};
class DimStyles : public RecordTable<DimStyle> {
 public:
  const char* name() const override { return "DIMSTYLE"; }
};
class AppIds : public RecordTable<AppId> {
 public:
  const char* name() const override { return "APPID"; }
};

// ---- Entities -----------------------------------------------------------------

class Entity {
 public:
  Entity() = default;
  explicit Entity(const std::string& layer_name) : layer(layer_name) {}
  virtual ~Entity() = default;

  virtual const char* class_name() const = 0;  // subclass marker, or nullptr
  virtual const char* name() const = 0;
  virtual UTF8OutputStream& write(UTF8OutputStream& stream) const = 0;

  IntHex<5, 0> handle;    // 0: none
  IntHex<330, -1> owner;  // -1: none
  String<8> layer;
};

class Vertex : public Entity {
 public:
  explicit Vertex(const std::string& layer_name) : Entity(layer_name) {}
  const char* class_name() const override { return "AcDbPolyFaceMeshVertex"; }
  const char* name() const override { return "VERTEX"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Float3D<10, 20, 30> location;
  Int<70, 192> flags;
};

// A face of a polyface mesh: indices count vertices of its polyline from 1;
// a fourth index of 0 makes a three-sided face.
class Face : public Vertex {
 public:
  explicit Face(const std::string& layer_name) : Vertex(layer_name) { flags = 128; }
  const char* class_name() const override { return "AcDbFaceRecord"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Int4D<71, 72, 73, 74> indices;
};

// A polyface mesh. The vertex and face counts are stored, not derived: the
// builder sets them (normally to the sizes of the two lists) and appends a
// SeqEnd on the same layer right after the polyline.
class Polyline : public Entity {
 public:
  const char* class_name() const override { return "AcDbPolyFaceMesh"; }
  const char* name() const override { return "POLYLINE"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Int<66, 1> vertices_follow;
  Int<70, 64> polyline_flags;  // polyface mesh
  Int<62, 256> colour;         // by layer
  Int<71, 0> vertex_count;
  Int<72, 0> face_count;
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
};

class SeqEnd : public Entity {
 public:
  const char* class_name() const override { return nullptr; }
  const char* name() const override { return "SEQEND"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override { return stream; }
};

class Point : public Entity {
 public:
  const char* class_name() const override { return "AcDbPoint"; }
  const char* name() const override { return "POINT"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Float3D<10, 20, 30> location;
};

class Line : public Entity {
 public:
  const char* class_name() const override { return "AcDbLine"; }
  const char* name() const override { return "LINE"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Float3D<10, 20, 30> start;
  Float3D<11, 21, 31> end;
};

// ---- Objects ------------------------------------------------------------------

class Object {
 public:
  virtual ~Object() = default;
  virtual const char* class_name() const = 0;
  virtual const char* name() const = 0;
  virtual UTF8OutputStream& write(UTF8OutputStream& stream) const = 0;

  IntHex<5, 0> handle;   // must be set (non-zero) before writing
  IntHex<330, 0> owner;
};

class Dictionary : public Object {
 public:
  struct Entry {
    String<3> name;
    IntHex<350, 0> object;
  };
  const char* class_name() const override { return "AcDbDictionary"; }
  const char* name() const override { return "DICTIONARY"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  Int<281, 1> cloning;
  std::vector<Entry> entries;
};

class Material : public Object {
 public:
  const char* class_name() const override { return "AcDbMaterial"; }
  const char* name() const override { return "MATERIAL"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  String<1> material_name;
  Int<71, 1> diffuse_colour_method;
  Int<91, 0> diffuse_colour;
  Int<72, 1> diffuse_map_source;
  String<3> diffuse_map_file;
  Float<44, 2, 10> gloss;
};

// ---- Sections -----------------------------------------------------------------

class Section {
 public:
  virtual ~Section() = default;
  virtual const char* name() const = 0;
  virtual UTF8OutputStream& write(UTF8OutputStream& stream) const = 0;  // the body
};

class Header : public Section {
 public:
  const char* name() const override { return "HEADER"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  String<1> version{"AC1009"};                  // $ACADVER
  Float3D<10, 20, 30> insertion_base;          // $INSBASE
  Int<70, 0> insertion_units;                   // $INSUNITS
  Float3D<10, 20, 30> extents_min{-2, -2, 2};  // $EXTMIN
  Float3D<10, 20, 30> extents_max{2, 2, 2};    // $EXTMAX
};

using ChildTable = Optional<Table>;
using ChildEntity = Optional<Entity>;
using ChildObject = Optional<Object>;

class Tables : public Section {
 public:
  const char* name() const override { return "TABLES"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  std::vector<ChildTable> children;
};

class Entities : public Section {
 public:
  const char* name() const override { return "ENTITIES"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  std::vector<ChildEntity> children;
};

class Objects : public Section {
 public:
  const char* name() const override { return "OBJECTS"; }
  UTF8OutputStream& write(UTF8OutputStream& stream) const override;

  std::vector<ChildObject> children;
};

}  // namespace DXF
}  // namespace vesk
