// SDL keeps state per thread (its error message) for threads it did not make,
// such as the sound device's opener, and never frees it; and the process's
// one device is kept open until exit on purpose. Neither is a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libSDL2\n";
}
