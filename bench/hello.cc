// The floor for start-up: a C++ program built with the same compiler and
// flags as velmorane that prints one line through iostreams.
#include <iostream>

int main() { std::cout << "hello\n"; }
