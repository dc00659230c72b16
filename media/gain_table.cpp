/*
 * One pass fills the table; for example, v = -2000 gives lround(6553.6) = 6554.
 */
#include "media/gain_table.h"

#include <cmath>

void BuildMixGainTable(int32_t* gain) {
  gain[0] = 0;
  for (int32_t v = -9999; v <= 0; ++v)
    gain[v + 10000] = static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, v / 2000.0)));
}
