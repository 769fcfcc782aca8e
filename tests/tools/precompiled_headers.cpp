// The one source of the targets that compile the test suite's shared precompiled headers; the
// headers themselves are named in tests/CMakeLists.txt.
