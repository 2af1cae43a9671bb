/*
 * Gathers what a module declares into a ModuleDescription, then lays that out as text or as JSON.
 * The module is called only from Describe and its helper TextFrom; the formatters work from the
 * filled struct alone. Text from the module passes through FieldText, because a field may fill its
 * whole size without a NUL. Counts are kept as the module declares them, while the rows and
 * choices stored are capped, so a count can exceed the entries shown with it.
 */
#include "host/mbhost/describe.h"

#include <cstdio>
#include <cstring>

#include "host/scenario/json.h"

namespace modbus_server::mbhost {
namespace {

using scenario::JsonString;

// Room for a text export whose buffer size the module is never told; much
// more than any of its texts needs.
constexpr size_t kTextRoom = 256;

// A fixed-size text field up to its first NUL, or all of it without one.
std::string FieldText(const char* field, size_t size) {
  // The size is tested before the byte is read, so a full field is not read past its end: four
  // bytes "AB\0\0" give "AB", and "ABCD" gives all four.
  size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  return std::string(field, length);
}

// Calls an export that writes its text into a buffer passed after its other arguments. The buffer
// starts zeroed, so an export that writes nothing yields an empty text. The last byte is left out,
// which limits the result to 255 characters.
template <typename Fn, typename... Args>
std::string TextFrom(Fn export_function, Args... args) {
  char buffer[kTextRoom] = {};
  export_function(args..., buffer);
  return FieldText(buffer, sizeof buffer - 1);
}

// The fields' names in the public header, the last six its unusedColumns.
constexpr const char* kColumnNames[15] = {
    "dataKind",         "typeName",         "typeCode",
    "column3",          "maxAddress",       "column5",
    "column6",          "column7",          "column8",
    "unusedColumns[0]", "unusedColumns[1]", "unusedColumns[2]",
    "unusedColumns[3]", "unusedColumns[4]", "unusedColumns[5]"};

// Treats the row as equal cells, each as wide as dataKind, so column 3 starts 3 * kColumnBytes
// into it. This holds only while the record starts with its 15 text fields, adjacent and in the
// order of kColumnNames.
std::string Column(const KALVORA_DeviceTypeRecord& row, int column) {
  constexpr size_t kColumnBytes = sizeof row.dataKind;
  const char* base = reinterpret_cast<const char*>(&row);
  return FieldText(base + column * kColumnBytes, kColumnBytes);
}

// A text shown in double quotes with C escapes for unprintable bytes.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as \xffffffe9 instead
    // of \xe9.
    const unsigned char byte = static_cast<unsigned char>(c);
    char escaped[8];
    // A quote or backslash in the text is escaped as hex too, \x22 or \x5c, so a bare quote can
    // only be the closing one.
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      quoted += c;
      continue;
    }
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    quoted += escaped;
  }
  return quoted + "\"";
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

// The fields are printed whatever the result was. The record is zeroed before the call, so a
// number that the export leaves alone shows as 0.
std::string AttributeText(const ModuleDescription& d) {
  const KALVORA_AttributeRecord& a = d.attribute;
  return "Attribute record (GetAttributeEx returned " +
         std::to_string(d.attributeResult) + ")\n" + "  device name    " +
         Quoted(FieldText(a.deviceName, sizeof a.deviceName)) + "\n" +
         "  offset 50      " + Hex(a.attribute50) + " (" +
         std::to_string(a.attribute50) + ")\n" + "  offset 54      " +
         std::to_string(a.attribute54) + "\n" + "  offset 56      " +
         std::to_string(a.attribute56) + "\n" + "  offset 60      " +
         std::to_string(a.attribute60) + "\n" + "  offset 68      " +
         std::to_string(a.attribute68) + "\n" + "  offset 80      " +
         std::to_string(a.attribute80) + "\n";
}

// Every column of every row, in columns padded to their widest cell.
std::string DeviceTableText(const ModuleDescription& d) {
  std::vector<std::vector<std::string>> cells(1 + d.rows.size());
  cells[0].push_back("row");
  for (const char* name : kColumnNames) cells[0].push_back(name);
  for (size_t r = 0; r < d.rows.size(); ++r) {
    cells[r + 1].push_back(std::to_string(r));
    for (int c = 0; c < 15; ++c) {
      cells[r + 1].push_back(Quoted(Column(d.rows[r], c)));
    }
  }
  std::vector<size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (size_t c = 0; c < line.size(); ++c) {
      if (line[c].size() > widths[c]) widths[c] = line[c].size();
    }
  }
  // This is the declared count, which is larger than the number of lines below when the rows were
  // capped.
  std::string text = "Device table (" + std::to_string(d.rowCount) +
                     " rows of 15 text columns)\n";
  for (const auto& line : cells) {
    text += " ";
    for (size_t c = 0; c < line.size(); ++c) {
      // The width is the largest in its column, so the subtraction cannot wrap below zero. Padding
      // after the last cell is stripped again below.
      text += " " + line[c] + std::string(widths[c] - line[c].size(), ' ');
    }
    while (text.back() == ' ') text.pop_back();
    text += '\n';
  }
  return text;
}

std::string PanelText(const ModuleDescription& d) {
  constexpr size_t kChoicesPerLine = 13;
  std::string choices;
  for (size_t i = 0; i < d.updateTimeChoices.size(); ++i) {
    // Starts a new line before choices 0, 13, 26 and so on; with no choices nothing follows the
    // heading.
    if (i % kChoicesPerLine == 0) choices += "\n   ";
    choices += " " + Quoted(d.updateTimeChoices[i]);
  }
  // Bit 0 enables the update time and bit 1 the response delay: a value of 2 shows "off" for the
  // first and "on" for the second.
  return "Settings panel (enable bits " + std::to_string(d.enableBits) +
         ": update time " + ((d.enableBits & 1) ? "on" : "off") +
         ", response delay " + ((d.enableBits & 2) ? "on" : "off") + ")\n" +
         "  update time     label " + Quoted(d.updateTimeLabel) + ", " +
         std::to_string(d.updateTimeChoiceCount) + " choices:" + choices +
         "\n" + "  response delay  label " + Quoted(d.responseDelayLabel) +
         ", range " + std::to_string(d.responseDelayLow) + " to " +
         std::to_string(d.responseDelayHigh) + ", field kind " +
         std::to_string(d.responseDelayKind) + "\n";
}

// Each row becomes an array of 15 strings in the order of kColumnNames, without the names; no rows
// give [].
std::string RowsJson(const ModuleDescription& d) {
  std::string json = "[";
  for (size_t r = 0; r < d.rows.size(); ++r) {
    json += r > 0 ? ",[" : "[";
    for (int c = 0; c < 15; ++c) {
      json += (c > 0 ? "," : "") + JsonString(Column(d.rows[r], c));
    }
    json += "]";
  }
  return json + "]";
}

std::string StringsJson(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    // The comma goes before every item but the first, so none trails at the end.
    json += (i > 0 ? "," : "") + JsonString(texts[i]);
  }
  return json + "]";
}

}  // namespace

ModuleDescription Describe(const ModuleExports& e) {
  ModuleDescription d;
  d.attributeResult = e.GetAttributeEx(&d.attribute);
  std::vector<KALVORA_DeviceTypeRecord> room(kMaxRowsShown);
  e.GetDeviceTableEx(room.data(), &d.rowCount);
  // Drops the unfilled rows: a count of 3 keeps 3 rows, and a count of 70 keeps 64 while rowCount
  // stays 70.
  room.resize(d.rowCount < kMaxRowsShown ? d.rowCount : kMaxRowsShown);
  d.rows = std::move(room);
  d.enableBits = e.ParameterEnable();
  d.updateTimeLabel = TextFrom(e.TimeoutDescription);
  d.updateTimeChoiceCount = e.TimeoutComboNo();
  // The second bound keeps a huge declared count from turning into as many calls.
  for (uint32_t i = 0; i < d.updateTimeChoiceCount && i < kMaxChoicesShown;
       ++i) {
    d.updateTimeChoices.push_back(TextFrom(e.TimeoutComboData, i));
  }
  d.responseDelayLabel = TextFrom(e.TurnAroundDescription);
  e.TurnAroundLineData(&d.responseDelayLow, &d.responseDelayHigh);
  d.responseDelayKind = e.TurnAroundType();
  const char* signature = e.ShaSign();
  // A null signature becomes an empty text. Otherwise the text is copied up to its NUL, or 256
  // bytes without one, so the description does not point into the module.
  d.signature = signature != nullptr ? FieldText(signature, kTextRoom) : "";
  return d;
}

std::string FormatDescriptionText(const std::string& modulePath,
                                  const ModuleDescription& d) {
  return "Module " + modulePath + "\n" + AttributeText(d) + DeviceTableText(d) +
         PanelText(d) + "Signature " + Quoted(d.signature) + "\n";
}

// Compare rowCount and choiceCount with the lengths of rows and choices to see whether entries
// were left out.
std::string FormatDescriptionJson(const std::string& modulePath,
                                  const ModuleDescription& d) {
  const KALVORA_AttributeRecord& a = d.attribute;
  return "{\"module\":" + JsonString(modulePath) +
         ",\"attribute\":{\"result\":" + std::to_string(d.attributeResult) +
         ",\"deviceName\":" +
         JsonString(FieldText(a.deviceName, sizeof a.deviceName)) +
         ",\"offset50\":" + std::to_string(a.attribute50) +
         ",\"offset54\":" + std::to_string(a.attribute54) +
         ",\"offset56\":" + std::to_string(a.attribute56) +
         ",\"offset60\":" + std::to_string(a.attribute60) +
         ",\"offset68\":" + std::to_string(a.attribute68) +
         ",\"offset80\":" + std::to_string(a.attribute80) + "}" +
         ",\"deviceTable\":{\"rowCount\":" + std::to_string(d.rowCount) +
         ",\"rows\":" + RowsJson(d) + "}" +
         ",\"enableBits\":" + std::to_string(d.enableBits) +
         ",\"updateTime\":{\"label\":" + JsonString(d.updateTimeLabel) +
         ",\"choiceCount\":" + std::to_string(d.updateTimeChoiceCount) +
         ",\"choices\":" + StringsJson(d.updateTimeChoices) + "}" +
         ",\"responseDelay\":{\"label\":" + JsonString(d.responseDelayLabel) +
         ",\"low\":" + std::to_string(d.responseDelayLow) +
         ",\"high\":" + std::to_string(d.responseDelayHigh) +
         ",\"kind\":" + std::to_string(d.responseDelayKind) + "}" +
         ",\"signature\":" + JsonString(d.signature) + "}\n";
}

}  // namespace modbus_server::mbhost
