// Font configuration caches that the process-wide Qt application keeps until
// exit are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
