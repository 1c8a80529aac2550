/*
 * Formats numbers and text for reports and lays out plain-text tables. Short picks a digit count
 * and leaves the formatting to Fixed. WriteGrid makes one pass over heads and cells to find the
 * column widths and a second to print, so it needs all rows up front. It measures with
 * TerminalColumns, as Pad does when filling, which is what keeps the columns aligned. No state is
 * kept between calls.
 */
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace batch {

std::string Fixed(double value, int decimals) {
  // Measured first: an imported time may be a finite double of 300 digits,
  // which a fixed buffer would cut into another number.
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  // A negative length means snprintf failed; the text is then empty.
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  // The extra byte is the string's own terminator, which snprintf overwrites with the same zero.
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  return text;
}

std::string Short(double value) {
  const double a = std::fabs(value);
  // Digits are chosen before rounding: 12.34 gives "12.3", but 99.96 still gets one decimal and
  // becomes "100.0".
  return Fixed(value, a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4);
}

// The step must be above zero. For 0.2 the logarithm is about -0.7, its floor -1, so one digit; 20
// gives none. The allowance keeps a power of ten whose logarithm lands just under a whole number
// from gaining a digit.
int TickDecimals(double step) { return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9))); }

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and line breaks are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += ' ';
        else
          out += c;
    }
  }
  return out;
}

std::vector<double> AxisTicks(double max) {
  // Written as a negation so that NaN is caught here too.
  if (!(max > 0) || !std::isfinite(max)) return {0, 1};
  const double raw = max / 5;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  // For a max of 23, raw is 4.6 and magnitude 1, so the step is 5 and five intervals reach 25.
  const double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * magnitude;
  // The small allowance keeps a max that is a whole number of steps (up to
  // rounding) from getting one more, empty interval.
  const int intervals = std::max(1, static_cast<int>(std::ceil(max / step - 1e-9)));
  std::vector<double> ticks;
  // Multiplying rather than adding up keeps rounding errors from accumulating along the axis.
  for (int i = 0; i <= intervals; ++i) ticks.push_back(i * step);
  return ticks;
}

size_t TerminalColumns(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string Pad(std::string_view text, size_t width, bool right) {
  const size_t columns = TerminalColumns(text);
  // Compared before subtracting, since the unsigned difference would wrap; text that is too wide
  // is returned uncut.
  const std::string fill(columns < width ? width - columns : 0, ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

void WriteGrid(std::ostream& out, const std::vector<GridColumn>& columns, const std::vector<GridRow>& rows) {
  std::vector<size_t> widths;
  for (const GridColumn& column : columns) widths.push_back(TerminalColumns(column.head));
  // Messages are not measured, so a long one widens no column.
  for (const GridRow& row : rows)
    for (size_t i = 0; i < row.cells.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], TerminalColumns(row.cells[i]));
  const auto line = [&](const std::vector<std::string>& cells, const std::string& message) {
    std::string text;
    for (size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
      text += std::string(columns[i].gap, ' ');
      text += i + 1 == columns.size() && !columns[i].right ? cells[i] : Pad(cells[i], widths[i], columns[i].right);
    }
    if (!message.empty()) text += "  " + message;
    // On a line of blanks the search gives npos, and adding 1 wraps to 0, which erases it all.
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << '\n';
  };
  std::vector<std::string> heads;
  for (const GridColumn& column : columns) heads.push_back(column.head);
  line(heads, "");
  for (const GridRow& row : rows) line(row.cells, row.message);
}

}  // namespace batch
