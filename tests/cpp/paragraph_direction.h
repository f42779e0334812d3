#pragma once
// The direction of a text's first paragraph as Pango lays it out by itself,
// as a notification service does: the layout takes each paragraph's
// direction from the text (its first strong character), not from the
// program.
#include <string>

namespace ostrel::testing {

// "ltr", "rtl", or "neutral" when Pango gives no direction of its own.
std::string paragraph_direction(const std::string& utf8);

}  // namespace ostrel::testing
