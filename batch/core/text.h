// Numbers and text as the reports write them.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// `value` with `decimals` digits after the point ("%.*f").
std::string Fixed(double value, int decimals);
// About three significant figures, never in exponent form.
std::string Short(double value);
// Digits after the point that ticks `step` apart need.
int TickDecimals(double step);
// A CSV field, quoted when it holds a comma, quote or line break.
std::string CsvField(std::string_view text);
// Text for XML character data and attribute values.
std::string XmlEscape(std::string_view text);
// Round axis ticks from 0 that cover `max`: steps of 1, 2 or 5 times a power
// of ten, at most about 6 intervals; the last tick is >= max.
std::vector<double> AxisTicks(double max);

// Width on a terminal: UTF-8 continuation bytes take no column.
size_t TerminalColumns(std::string_view text);
// `text` filled with spaces to `width` columns, on the left when `right`.
std::string Pad(std::string_view text, size_t width, bool right);

// A plain-text table for a terminal.
struct GridColumn {
  std::string head;
  bool right = false;  // right-aligned
  size_t gap = 2;      // spaces before it
};
struct GridRow {
  std::vector<std::string> cells;  // as many as columns, or fewer
  std::string message;             // after the cells: why the row stops short
};
// The heading line and the rows, each cell padded to its column's widest;
// a last left-aligned column is not padded, and no line ends in blanks.
void WriteGrid(std::ostream& out, const std::vector<GridColumn>& columns, const std::vector<GridRow>& rows);

}  // namespace batch
