// Numbers and text as the reports write them.
#pragma once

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

}  // namespace batch
