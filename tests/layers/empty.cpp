// Compiled with one header forced in (tests/layers/CMakeLists.txt).
