// Number and string wording shared by the reader's error texts and the writers.
#pragma once

#include <string>
#include <string_view>

namespace vestrilo::base::json::detail {

// A float as type errors show it: every digit in plain decimal (no exponent), the shortest
// digits that read back to the same double, and ".0" when nothing follows the integer part,
// so that 1e2 reads as "100.0" and is plainly not an integer.
std::string float_text(double value);

// A float as the writers put it in a document: shortest round-trip form, with ".0" added when
// it would otherwise read back as an integer. Non-finite values have no JSON form: null.
void append_float(std::string& out, double value);

}  // namespace vestrilo::base::json::detail
