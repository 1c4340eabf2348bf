// The start-up baseline: a C++ program that prints one line and ends.
#include <iostream>

int main() {
    std::cout << "hello\n";
    return 0;
}
