// Under LeakSanitizer: fontconfig's configuration, made when a menu level
// first measures its captions, is reported at exit by these tests'
// processes. It belongs to fontconfig and lives for the whole process; our
// own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
