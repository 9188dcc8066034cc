/*
 * Tests one path API that sends each path to the registry, the filesystem or HTTP, picked by the
 * path's prefix. classifyPath chooses the backend, and the part functions and joinPath split and
 * combine paths using separators that depend on that kind. readValue, writeValue, deleteValue,
 * createFolder and deleteFolder act on the chosen backend, and tempFolder, currentFolder and
 * specialFolder resolve locations. The fixture resets the registry around each test and gives it a
 * fresh temporary home directory, so neither registry values nor files carry over from one test to
 * the next.
 */
#include "store/storage_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/http_server.h"
#include "common/test_env.h"
#include "platform/registry.h"

namespace morvent::storage {
namespace {

namespace fs = std::filesystem;

// Fixture shared by the tests that touch the registry or disk; the plain TEST cases above it need
// neither.
class StoragePath : public ::testing::Test {
protected:
    // Resetting on both sides keeps keys written here from reaching other tests, including the
    // plain TESTs that run without this fixture.
    void SetUp() override { registry::ResetForTests(); }
    void TearDown() override { registry::ResetForTests(); }
    std::string Home() const { return m_home.path().string(); }
    // The Folders test expects tempFolder and specialFolder to resolve under this directory, and
    // the file tests keep their files in it.
    test::TempHome m_home;
};

TEST(StoragePathKind, Classification) {
    struct Case {
        const char* path;
        PathKind kind;
    } cases[] = {
        {"HKEY_CURRENT_USER\\X\\Y", kRegistry},
        {"HKEY_CLASSES_ROOT\\.avi", kRegistry},
        {"HKEY_CURRENT_CONFIG", kRegistry},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\x", kRegistry},
        {"hkey_current_user\\X\\Y", kFile},  // the root names are case-sensitive
        {"C:\\HKEY_CURRENT_USER", kFile},
        {"http://host/a.mvl", kUrl},
        {"HTTPS://host/a", kUrl},
        {"httpd.conf", kFile},  // a file named http... is still a file
        {"/home/u/a.mvo", kFile},
        {"", kFile},
    };
    // Streaming the path names the failing row, since the loop repeats one assertion for every
    // case.
    for (const auto& c : cases) EXPECT_EQ(classifyPath(c.path), c.kind) << c.path;
}

// Separators depend on the kind: registry paths split at '\' and ':' but keep '/' inside names,
// URLs and files split only at '/'. The extension is what follows the last dot of the file name,
// so ".avi" has an empty base and "u.d" in a directory does not count.
TEST(StoragePathParts, SplitAndJoin) {
    struct Case {
        const char* path;
        const char* dir;
        const char* file;
        const char* base;
        const char* ext;
    } cases[] = {
        {"HKEY_CURRENT_USER\\Software\\Morvent Player\\Installed.dword",
         "HKEY_CURRENT_USER\\Software\\Morvent Player", "Installed.dword", "Installed", "dword"},
        {"HKEY_CLASSES_ROOT\\.avi", "HKEY_CLASSES_ROOT", ".avi", "", "avi"},
        {"HKEY_CURRENT_USER\\a/b:c", "HKEY_CURRENT_USER\\a/b", "c", "c", ""},
        {"http://host:8080/dir/list.mvl", "http://host:8080/dir", "list.mvl", "list", "mvl"},
        {"/home/u/clip.tar.gz", "/home/u", "clip.tar.gz", "clip.tar", "gz"},
        // In file paths only '/' separates: '\' and ':' belong to names.
        {"/home/u/a:b\\c.txt", "/home/u", "a:b\\c.txt", "a:b\\c", "txt"},
        {"/home/u.d/noext", "/home/u.d", "noext", "noext", ""},
        {"plain", "", "plain", "plain", ""},
        {"/trailing/", "/trailing", "", "", ""},
    };
    for (const auto& c : cases) {
        // Each case runs four checks, and the trace labels all of them with the path.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(directoryPart(c.path), c.dir);
        EXPECT_EQ(fileNamePart(c.path), c.file);
        EXPECT_EQ(baseNamePart(c.path), c.base);
        EXPECT_EQ(extensionPart(c.path), c.ext);
    }

    // The rows show that an absolute name, registry path or URL ignores the base, and that leading
    // slashes of either kind are dropped from the name. The added separator matches the base's
    // last one: '\' after "Software", '/' after "video/x".
    struct Join {
        const char* name;
        const char* base;
        const char* expected;
    } joins[] = {
        {"Install.log", "C:\\Program Files\\App\\", "C:\\Program Files\\App\\Install.log"},
        {"a.txt", "/home/u/App", "/home/u/App/a.txt"},
        {"\\/a.txt", "/home/u/App/", "/home/u/App/a.txt"},
        {"Sub\\Value", "HKEY_CURRENT_USER\\Software", "HKEY_CURRENT_USER\\Software\\Sub\\Value"},
        {"v", "HKEY_CLASSES_ROOT\\video/x", "HKEY_CLASSES_ROOT\\video/x/v"},
        {"/abs/file", "/home/u", "/abs/file"},
        {"HKEY_CURRENT_USER\\X", "/home/u", "HKEY_CURRENT_USER\\X"},
        {"http://host/x", "/home/u", "http://host/x"},
        {"rel", "", "rel"},
    };
    for (const auto& j : joins) EXPECT_EQ(joinPath(j.name, j.base), j.expected) << j.name;
}

// One registry value reached through paths: the last part names the value, and its extension picks
// the stored type.
TEST_F(StoragePath, RegistryValueRules) {
    const TextString key = "HKEY_CURRENT_USER\\Software\\Morvent Player\\Morvent Player\\";
    // "dword" stores a number parsed like "%i"; it reads back in decimal.
    ASSERT_TRUE(writeValue(key + "Installed.dword", "0x10"));
    // "0x10" is read as hexadecimal, so the stored number is 16, written back in decimal.
    EXPECT_EQ(readValue(key + "Installed.dword"), "16");
    EXPECT_EQ(readValue(key + "Installed"), "16");  // the extension only matters for writing
    // Opening the key directly checks that the stored type is a real DWORD and not the string
    // "16".
    auto k =
        registry::OpenKey(registry::Root::kCurrentUser, "Software\\Morvent Player\\Morvent Player");
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(*registry::GetDword(*k, "Installed"), 16u);
    // "-1" wraps to the largest 32-bit unsigned value, 2^32 - 1 = 4294967295.
    ASSERT_TRUE(writeValue(key + "Big.dword", "-1"));
    EXPECT_EQ(readValue(key + "Big.dword"), "4294967295");
    // A leading zero means octal under "%i", so "010" is 8.
    ASSERT_TRUE(writeValue(key + "Octal.dword", "010"));
    EXPECT_EQ(readValue(key + "Octal.dword"), "8");

    // A dotted name loses its extension; anything but "dword" is a string.
    ASSERT_TRUE(writeValue(key + "name.txt", "text value"));
    EXPECT_EQ(*registry::GetString(*k, "name"), "text value");
    EXPECT_EQ(readValue(key + "name"), "text value");
    // A name without a dot keeps its full name and is stored as a string.
    ASSERT_TRUE(writeValue(key + "XMLPlayerSettings", "<xml/>"));
    EXPECT_EQ(readValue(key + "XMLPlayerSettings"), "<xml/>");

    // "(Default)" is the unnamed value.
    ASSERT_TRUE(writeValue("HKEY_CLASSES_ROOT\\.avi\\(Default)", "MorventPlayer.avi"));
    auto avi = registry::OpenKey(registry::Root::kClassesRoot, ".avi");
    ASSERT_TRUE(avi.ok());
    EXPECT_EQ(*registry::GetString(*avi, ""), "MorventPlayer.avi");
    EXPECT_EQ(readValue("HKEY_CLASSES_ROOT\\.avi\\(Default)"), "MorventPlayer.avi");
    // The root's own values, behind the whole run of separators.
    ASSERT_TRUE(writeValue("HKEY_CURRENT_CONFIG\\\\/Top", "t"));
    EXPECT_EQ(*registry::GetString(registry::Key(registry::Root::kCurrentConfig, ""), "Top"), "t");

    // A missing value and a missing key both read as "", the same as a stored empty string.
    EXPECT_EQ(readValue(key + "Missing"), "");
    EXPECT_EQ(readValue("HKEY_CURRENT_USER\\No\\Such\\Key"), "");
    // A bare root has no value name to write to.
    EXPECT_FALSE(writeValue("HKEY_CURRENT_USER", "no value named"));
    // A failed value write is a failure even though its key could be made.
    EXPECT_FALSE(writeValue(key + std::string(registry::kMaxValueNameLength + 1, 'n'), "x"));

    // Deleting by the dotted name removes the value "name"; the second delete fails because
    // nothing is left.
    EXPECT_TRUE(deleteValue(key + "name.txt"));
    EXPECT_EQ(readValue(key + "name"), "");
    EXPECT_FALSE(deleteValue(key + "name.txt"));
    EXPECT_TRUE(deleteValue("HKEY_CLASSES_ROOT\\.avi\\(Default)"));
    EXPECT_EQ(readValue("HKEY_CLASSES_ROOT\\.avi\\(Default)"), "");
}

TEST_F(StoragePath, FilesAreWrittenWholeAndReadWithALimit) {
    const std::string path = Home() + "/options.mvo";
    ASSERT_TRUE(writeValue(path, "<Settings/>"));
    // The stored file ends in one zero byte, which reading stops at.
    EXPECT_EQ(test::ReadFile(path), std::string("<Settings/>\0", 12));
    // Reading stops at the stored zero byte, so the terminator never shows up in the result.
    EXPECT_EQ(readValue(path), "<Settings/>");
    // A second write replaces the whole file rather than overwriting its start.
    ASSERT_TRUE(writeValue(path, "new"));
    EXPECT_EQ(readValue(path), "new");
    int leftovers = 0;  // temporary files of the replace
    // rfind with position 0 only tests for a prefix, so this counts entries whose names begin with
    // ".options.mvo".
    for (const auto& e : fs::directory_iterator(m_home.path())) {
        leftovers += e.path().filename().string().rfind(".options.mvo", 0) == 0;
    }
    EXPECT_EQ(leftovers, 0);
    // Missing parent directories are not created, so the write fails.
    EXPECT_FALSE(writeValue(Home() + "/missing/dir/f", "x"));

    // At most 16 MiB are read.
    const std::string big = Home() + "/big.txt";
    // 0x1000000 bytes is 16 MiB; the file has 100 more, and the read returns exactly the limit.
    test::WriteFile(big, std::string(0x1000000 + 100, 'z'));
    EXPECT_EQ(readValue(big).size(), 0x1000000u);
    EXPECT_EQ(readValue(Home() + "/none"), "");

    // deleteValue removes files only once; a folder is refused even though it exists.
    EXPECT_TRUE(deleteValue(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(deleteValue(path));
    EXPECT_FALSE(deleteValue(Home() + "/tmp"));  // folders go through deleteFolder
}

TEST_F(StoragePath, FoldersOfBothKinds) {
    const std::string dir = Home() + "/a/b";
    // The parent "a" does not exist yet, so createFolder makes every missing level.
    EXPECT_TRUE(createFolder(dir));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(createFolder(dir));  // exists already
    test::WriteFile(dir + "/f", "x");
    // deleteFolder below removes only empty folders.
    EXPECT_FALSE(createFolder(dir + "/f"));  // a file of that name is no folder
    EXPECT_FALSE(deleteFolder(dir));         // not empty
    fs::remove(dir + "/f");
    EXPECT_TRUE(deleteFolder(dir));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(deleteFolder(dir));

    const TextString key = "HKEY_CLASSES_ROOT\\MorventPlayer.avi\\shell\\open";
    // In the registry a folder is a key; createFolder makes the whole chain of subkeys and
    // succeeds again when the key exists.
    EXPECT_TRUE(createFolder(key));
    EXPECT_TRUE(
        registry::KeyExists(registry::Root::kClassesRoot, "MorventPlayer.avi\\shell\\open"));
    EXPECT_TRUE(createFolder(key));
    ASSERT_TRUE(writeValue("HKEY_CLASSES_ROOT\\MorventPlayer.avi\\shell\\(Default)", "open"));
    EXPECT_FALSE(deleteFolder("HKEY_CLASSES_ROOT\\MorventPlayer.avi\\shell"));  // has a subkey
    EXPECT_TRUE(deleteFolder(key));
    EXPECT_TRUE(deleteFolder("HKEY_CLASSES_ROOT\\MorventPlayer.avi\\shell"));  // values go along
    EXPECT_FALSE(registry::KeyExists(registry::Root::kClassesRoot, "MorventPlayer.avi\\shell"));
    EXPECT_TRUE(registry::KeyExists(registry::Root::kClassesRoot, "MorventPlayer.avi"));
    EXPECT_FALSE(deleteFolder(key));

    // URLs have no folders to make or remove.
    EXPECT_FALSE(createFolder("http://host/x"));
    EXPECT_FALSE(deleteFolder("http://host/x"));
}

TEST_F(StoragePath, UrlsAreReadOnly) {
    test::HttpServer server;
    server.Add("/list.mvl", "<Playlist/>");
    server.Add("/empty", "");
    test::HttpServer::Resource zero;
    zero.body = std::string("before\0after", 12);
    server.Add("/zero", zero);
    // Bodies are read up to the first zero byte, as with files, and an empty body reads as "".
    EXPECT_EQ(readValue(server.Url("/list.mvl")), "<Playlist/>");
    EXPECT_EQ(readValue(server.Url("/empty")), "");
    EXPECT_EQ(readValue(server.Url("/zero")), "before");
    // An error page is not the value.
    EXPECT_EQ(readValue(server.Url("/missing")), "");
    // The request log holds only the four GETs, so the refused write and delete never reach the
    // server.
    EXPECT_FALSE(writeValue(server.Url("/list.mvl"), "x"));
    EXPECT_FALSE(deleteValue(server.Url("/list.mvl")));
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /list.mvl", "GET /empty",
                                                           "GET /zero", "GET /missing"}));
}

TEST_F(StoragePath, Folders) {
    // With TMPDIR cleared, tempFolder falls back to "/tmp".
    EXPECT_EQ(tempFolder(), Home() + "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(tempFolder(), "/tmp");
    EXPECT_EQ(currentFolder(), fs::current_path().string());
    // Known folder ids map to locations under the home directory and ignore the Windows-style
    // default; an unknown id returns the default unchanged.
    EXPECT_EQ(specialFolder(kFolderProgramFiles, "c:\\program files"), Home() + "/.local/share");
    EXPECT_EQ(specialFolder(kFolderPrograms, "c:\\windows\\start menu"),
              Home() + "/.local/share/applications");
    EXPECT_EQ(specialFolder(kFolderDesktop, "c:\\desktop"), Home() + "/Desktop");
    EXPECT_EQ(specialFolder(999, "fallback"), "fallback");
}

}  // namespace
}  // namespace morvent::storage
