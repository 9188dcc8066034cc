// Under LeakSanitizer: fontconfig's configuration, made when a menu level
// first measures its captions, is reported at exit by these tests'
// processes. It belongs to fontconfig and lives for the whole process; our
// own allocations are still checked. Weak: another test file of this binary
// may carry the same suppression, and its definition then wins.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
