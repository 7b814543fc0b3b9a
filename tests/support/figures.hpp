#pragma once
// Figures for the reliability table (tools/reliability). Tests add lines "<name> <value>" to the
// file named by TARNWICK_FIGURES; without it nothing is written. The table sums each name, except
// names ending in "_ms" or "_kib", of which it shows the largest value.

#include <string_view>

namespace support {

void figure(std::string_view name, double value);

}  // namespace support
