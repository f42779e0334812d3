// Prints, for each line of its input (UTF-8), the direction Pango lays it
// out in by itself, as a notification service does: "ltr" or "rtl" (or
// "neutral"), one a line. For the tests of the texts the page gives the
// notification service.
#include <iostream>
#include <string>

#include "tests/cpp/paragraph_direction.h"

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        std::cout << ostrel::testing::paragraph_direction(line) << '\n';
    }
    return 0;
}
