// Linked into every test program: the font configuration library keeps caches until the process
// ends, which the leak checker of sanitizer builds would otherwise report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
