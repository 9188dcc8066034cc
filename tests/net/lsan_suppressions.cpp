// Under LeakSanitizer: fontconfig's configuration, made when a dialog first
// draws text, is reported at exit by these tests' processes (which also load
// decoder libraries with dlopen). It belongs to fontconfig and lives for the
// whole process; our own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
