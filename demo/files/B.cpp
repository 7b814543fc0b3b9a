// Broken Clock: left half-written on purpose, so the judge reports a compile error.
#include <iostream>

int main() {
#error the clock arithmetic is not written yet
  std::cout << 0 << "\n";
}
