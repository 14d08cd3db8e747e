// Constructors of the DXF records that carry defaults of their own.
#include "vesk/dxf/dxf_model.h"

namespace vesk {
namespace DXF {

TableEntry::TableEntry(uint8_t handle_group_code, const std::string& name, int32_t entry_flags)
    : handle_code(handle_group_code), entry_name(name), flags(entry_flags) {}

LineType::LineType() : TableEntry(5, "CONTINUOUS", 64) {}

Layer::Layer() : TableEntry(5, "", 64) {}

View::View() : TableEntry(5, "Default", 0) {}

ViewPort::ViewPort() : TableEntry(5, "*ACTIVE", 0) {}

AppId::AppId() : TableEntry(5, "ACAD", 0) {}

}  // namespace DXF
}  // namespace vesk
