/*
 * Tests the registry store, a keyed tree of typed values kept in a database file. The tests cover
 * case-folded names that keep their first spelling, subtree deletion, typed values and error text
 * that names the root and the path. They also cover where the database file lives and how it
 * behaves under forked processes. Every test runs between two ResetForTests calls, inside a
 * temporary home of its own. The tests that fork judge their children only by exit codes collected
 * with waitpid.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_env.h"

namespace morvent::registry {
namespace {

// m_home is built before SetUp and destroyed after TearDown. The reset in TearDown therefore drops
// the connection while its file still exists, and no state is carried into the next test.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { ResetForTests(); }
    void TearDown() override { ResetForTests(); }
    test::TempHome m_home;
};

// Copies exactly the characters given and adds no terminator. Bytes("xyz") is 3 bytes, while
// Bytes(std::string("Morvent", 8)) includes the trailing zero byte.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST_F(Registry, KeysFoldCaseKeepSpellingAndDeleteWithSubkeys) {
    ASSERT_TRUE(CreateKey(Root::kCurrentUser, "Software\\Morvent Player\\Recent\\Deep").ok());
    // Siblings whose names extend the deleted key's name must survive.
    ASSERT_TRUE(CreateKey(Root::kCurrentUser, "Software\\Morvent Player2").ok());
    ASSERT_TRUE(CreateKey(Root::kCurrentUser, "Software\\Morvent Player.bak\\X").ok());
    // Same path under another root is another key.
    ASSERT_TRUE(CreateKey(Root::kLocalMachine, "Software\\Morvent Player").ok());

    // Case, a doubled separator and a trailing separator are all ignored, so this opens the Recent
    // key.
    auto k = OpenKey(Root::kCurrentUser, "SOFTWARE\\morvent player\\\\RECENT\\");
    ASSERT_TRUE(k.ok()) << k.error().what();
    ASSERT_TRUE(SetString(*k, "Item", "a").ok());
    // Creating again with other case adds nothing and keeps the first spelling.
    ASSERT_TRUE(CreateKey(Root::kCurrentUser, "software\\MORVENT PLAYER\\recent").ok());
    // Only direct children are listed, each once and under its first spelling, even though the
    // path was created twice.
    auto subs = EnumSubkeys(Key(Root::kCurrentUser, "Software"));
    ASSERT_TRUE(subs.ok());
    EXPECT_EQ(*subs, (std::vector<std::string>{"Morvent Player", "Morvent Player.bak",
                                               "Morvent Player2"}));

    // A lowercase path deletes the stored key together with Recent and Deep.
    ASSERT_TRUE(DeleteKey(Root::kCurrentUser, "software\\morvent player").ok());
    auto gone = OpenKey(Root::kCurrentUser, "Software\\Morvent Player\\Recent\\Deep");
    ASSERT_FALSE(gone.ok());
    // The message gives the root's full name followed by the path as the caller wrote it.
    EXPECT_EQ(gone.error().what(),
              "registry key not found: HKEY_CURRENT_USER\\Software\\Morvent Player\\Recent\\Deep");
    EXPECT_FALSE(GetString(*k, "Item").ok());  // the handle now names nothing
    EXPECT_TRUE(KeyExists(Root::kCurrentUser, "Software\\Morvent Player2"));
    EXPECT_TRUE(KeyExists(Root::kCurrentUser, "Software\\Morvent Player.bak\\X"));
    EXPECT_TRUE(KeyExists(Root::kLocalMachine, "Software\\Morvent Player"));
    // Deleting a key that is already gone is an error, not a no-op.
    EXPECT_FALSE(DeleteKey(Root::kCurrentUser, "Software\\Morvent Player").ok());
    EXPECT_FALSE(DeleteKey(Root::kCurrentUser, "").ok());  // roots stay
}

TEST_F(Registry, NonAsciiNamesFoldToo) {
    // Folding covers Latin letters with umlauts, Cyrillic and Greek, not just ASCII.
    EXPECT_EQ(FoldName("ÄÖÜ Жук Ωmega"), FoldName("äöü жук ωMEGA"));
    EXPECT_NE(FoldName("a"), FoldName("b"));
    ASSERT_TRUE(CreateKey(Root::kCurrentUser, "Ärger").ok());
    EXPECT_TRUE(KeyExists(Root::kCurrentUser, "äRGER"));
}

TEST_F(Registry, TypedValuesRoundTrip) {
    auto key = CreateKey(Root::kCurrentUser, "Software\\Test");
    ASSERT_TRUE(key.ok());
    // Zero and 0xFF bytes inside the blob check that binary data is not cut at a zero byte.
    const std::uint8_t blob[] = {0, 1, 0xFF, 0, 7};
    // The empty name is the key's default value; error text shows it as "(Default)".
    ASSERT_TRUE(SetString(*key, "", "default text").ok());
    ASSERT_TRUE(SetString(*key, "Name", "Morvent").ok());
    ASSERT_TRUE(SetDword(*key, "Count", 0xDEADBEEF).ok());
    ASSERT_TRUE(SetBinary(*key, "Blob", blob).ok());
    ASSERT_TRUE(SetBinary(*key, "Empty", {}).ok());
    ASSERT_TRUE(SetValue(*key, "Odd", 0x1234, Bytes("xyz")).ok());  // unknown types are kept

    // Strings come back with a trailing zero byte, so "default text" (12 characters) is 13 bytes.
    // A DWORD is little-endian, so 0xDEADBEEF reads as EF BE AD DE. The names are queried in
    // different case.
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"", kTypeString, Bytes(std::string("default text", 13))},
        {"NAME", kTypeString, Bytes(std::string("Morvent", 8))},
        {"count", kTypeDword, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"Blob", kTypeBinary, {0, 1, 0xFF, 0, 7}},
        {"Empty", kTypeBinary, {}},
        {"Odd", 0x1234, Bytes("xyz")},
    };
    for (const auto& c : cases) {
        auto v = QueryValue(*key, c.name);
        ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().what();
        EXPECT_EQ(v->type, c.type) << c.name;
        EXPECT_EQ(v->data, c.data) << c.name;
        // The reported size equals the stored data length, for example 13 for the default value
        // and 0 for Empty.
        auto info = QueryValueInfo(*key, c.name);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info->size, c.data.size()) << c.name;
    }
    EXPECT_EQ(*GetString(*key, "name"), "Morvent");
    EXPECT_EQ(*GetDword(*key, "Count"), 0xDEADBEEFu);

    // Overwriting with another case and type keeps the first spelling.
    ASSERT_TRUE(SetDword(*key, "NAME", 5).ok());
    // The names are listed in sorted order under the spelling first used, so "Name" appears
    // instead of "NAME". Entry 4 now holds a DWORD.
    auto values = EnumValues(*key);
    ASSERT_TRUE(values.ok());
    std::vector<std::string> names;
    for (const auto& v : *values) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"", "Blob", "Count", "Empty", "Name", "Odd"}));
    EXPECT_EQ((*values)[4].type, kTypeDword);

    ASSERT_TRUE(DeleteValue(*key, "").ok());
    EXPECT_FALSE(QueryValue(*key, "").ok());
    // A second delete of the same value fails.
    EXPECT_FALSE(DeleteValue(*key, "").ok());
}

// Each message has the form "registry <problem>: <root>\<path>", followed by "\<value>" for value
// errors.
TEST_F(Registry, ErrorsSayWhatAndWhere) {
    auto key = CreateKey(Root::kClassesRoot, ".avi");
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(SetString(*key, "", "MorventPlayer.avi").ok());
    struct Case {
        std::string what;
        std::string expected;
    } cases[] = {
        {QueryValue(*key, "Missing").error().what(),
         "registry value not found: HKEY_CLASSES_ROOT\\.avi\\Missing"},
        {GetDword(*key, "").error().what(),
         "registry value is not a 32-bit number: HKEY_CLASSES_ROOT\\.avi\\(Default)"},
        {SetDword(Key(Root::kClassesRoot, ".mkv"), "x", 1).error().what(),
         "registry key not found: HKEY_CLASSES_ROOT\\.mkv"},
        {QueryValue(Key(Root::kClassesRoot, ".mkv"), "x").error().what(),
         "registry key not found: HKEY_CLASSES_ROOT\\.mkv"},
        {CreateKey(Root::kCurrentUser, std::string(kMaxKeyNameLength + 1, 'k')).error().what(),
         "registry key name too long: HKEY_CURRENT_USER\\" +
             std::string(kMaxKeyNameLength + 1, 'k')},
        {SetString(*key, std::string(kMaxValueNameLength + 1, 'v'), "x").error().what(),
         "registry value name too long: HKEY_CLASSES_ROOT\\.avi"},
    };
    // These cases show that SetDword does not create a missing key. An over-long key name is
    // echoed in full, while an over-long value name reports only the key.
    for (const auto& c : cases) EXPECT_EQ(c.what, c.expected);

    ASSERT_TRUE(CreateKey(Root::kClassesRoot, ".avi\\OpenWithList").ok());
    // Subkeys block DeleteEmptyKey, but values do not.
    EXPECT_EQ(DeleteEmptyKey(Root::kClassesRoot, ".avi").error().what(),
              "registry key has subkeys: HKEY_CLASSES_ROOT\\.avi");
    EXPECT_TRUE(DeleteEmptyKey(Root::kClassesRoot, ".avi\\OpenWithList").ok());
    EXPECT_TRUE(DeleteEmptyKey(Root::kClassesRoot, ".avi").ok());  // values go with it
}

TEST_F(Registry, DatabaseFollowsEnvironmentAndPersists) {
    // Under the environment set up by TempHome, the database sits below the temp home's .config
    // folder.
    const auto expected = m_home.path() / ".config/morvent/registry.db";
    EXPECT_EQ(DatabasePath(), expected.string());
    ASSERT_TRUE(SetDword(*CreateKey(Root::kCurrentUser, "P"), "v", 7).ok());
    EXPECT_TRUE(std::filesystem::exists(expected));
    // Dropping the connection loses nothing: the value is read back from the file.
    ResetForTests();
    EXPECT_EQ(*GetDword(Key(Root::kCurrentUser, "P"), "v"), 7u);

    // Without XDG_CONFIG_HOME the database sits in ~/.config; the open
    // connection keeps its file until it is reopened.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", (m_home.path() / "other").c_str(), 1);
    // The open connection still uses the old file, so the value is still there.
    EXPECT_EQ(*GetDword(Key(Root::kCurrentUser, "P"), "v"), 7u);
    ResetForTests();
    // After the reset, the path is rebuilt from HOME plus .config, and the new database is empty.
    EXPECT_EQ(DatabasePath(), (m_home.path() / "other/.config/morvent/registry.db").string());
    EXPECT_FALSE(KeyExists(Root::kCurrentUser, "P"));
}

// A child forked while the connection was open would share SQLite's lock
// bookkeeping with its parent; it is refused instead of risking the file.
TEST_F(Registry, ChildForkedWhileOpenIsRefused) {
    ASSERT_TRUE(CreateKey(Root::kCurrentUser, "Open").ok());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In the child, creating a key must fail with a message mentioning "forked". Exit code 0
        // means it was refused as expected.
        auto k = CreateKey(Root::kCurrentUser, "Child");
        _exit(!k.ok() && k.error().what().find("forked") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nothing written by the child reached the database.
    EXPECT_FALSE(KeyExists(Root::kCurrentUser, "Child"));
    EXPECT_TRUE(KeyExists(Root::kCurrentUser, "Open"));
}

// Two processes write thousands of values into the same keys while this one
// reads; every write must land and no call may fail on a busy database.
TEST_F(Registry, ConcurrentProcessesLoseNothing) {
    // With i % kKeys, each child spreads its 2000 values over 8 keys, 250 per key.
    constexpr int kWrites = 2000;
    constexpr int kKeys = 8;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                auto key = CreateKey(Root::kCurrentUser, "Hammer\\K" + std::to_string(i % kKeys));
                // The value names are unique per child and per i, so the two children together add
                // 2 × 2000 = 4000 distinct values.
                Status s =
                    key ? SetDword(*key, "p" + std::to_string(child) + "_" + std::to_string(i),
                                   static_cast<std::uint32_t>(i))
                        : Status(key.error());
                // Both processes also fight over one value and one scratch key.
                if (s)
                    s = SetString(*key, "last", std::to_string(child));
                // Every 50th iteration (40 times per child), each child creates and deletes its
                // own scratch key. At the end, Hammer\Scratch must have no children.
                if (s && i % 50 == 0) {
                    auto scratch =
                        CreateKey(Root::kCurrentUser, "Hammer\\Scratch\\" + std::to_string(child));
                    s = scratch ? DeleteKey(Root::kCurrentUser,
                                            "Hammer\\Scratch\\" + std::to_string(child))
                                : Status(scratch.error());
                }
                if (!s) {
                    // Only the first four failures are printed. Every failure still counts toward
                    // the exit code.
                    if (++failures < 5)
                        fprintf(stderr, "child %d: %s\n", child, s.error().what().c_str());
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    int readFailures = 0;
    int reads = 0;
    std::string firstReadError;
    // The parent keeps reading K0 until both children have exited. "not found" is tolerated
    // because K0 may not exist yet.
    for (int live = 2; live > 0;) {
        auto v = EnumValues(Key(Root::kCurrentUser, "Hammer\\K0"));
        ++reads;
        if (!v && v.error().what().find("not found") == std::string::npos) {
            // The post-increment keeps only the first error message.
            if (readFailures++ == 0)
                firstReadError = v.error().what();
        }
        live = 0;
        for (pid_t& pid : children) {
            if (pid == 0)
                continue;
            int status = 0;
            // WNOHANG returns the pid once the child has exited. Setting pid to 0 then keeps it
            // from being waited on twice.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
                pid = 0;
            } else {
                ++live;
            }
        }
    }
    EXPECT_EQ(readFailures, 0) << firstReadError;
    EXPECT_GT(reads, 0);

    int found = 0;
    for (int k = 0; k < kKeys; ++k) {
        auto values = EnumValues(Key(Root::kCurrentUser, "Hammer\\K" + std::to_string(k)));
        ASSERT_TRUE(values.ok()) << values.error().what();
        // Both children write "last" to every key, so each key holds its p-values plus one.
        found += static_cast<int>(values->size()) - 1;  // less "last"
    }
    EXPECT_EQ(found, 2 * kWrites);
    for (int child = 0; child < 2; ++child) {
        // This samples every 97th i (0, 97, …, 1940). Because 97 is not a multiple of 8, the
        // samples fall on different keys.
        for (int i = 0; i < kWrites; i += 97) {
            Key key(Root::kCurrentUser, "Hammer\\K" + std::to_string(i % kKeys));
            auto v = GetDword(key, "p" + std::to_string(child) + "_" + std::to_string(i));
            ASSERT_TRUE(v.ok()) << v.error().what();
            EXPECT_EQ(*v, static_cast<std::uint32_t>(i));
        }
    }
    auto scratch = EnumSubkeys(Key(Root::kCurrentUser, "Hammer\\Scratch"));
    ASSERT_TRUE(scratch.ok());
    // Each child's scratch key was deleted after its last creation.
    EXPECT_TRUE(scratch->empty());
}

}  // namespace
}  // namespace morvent::registry
