// The install log's text form, the hash that proves a file is the one
// installed, and the edits of the desktop's default-application list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_env.h"
#include "install/extensions.h"
#include "install/install_log.h"
#include "platform/shell.h"

namespace morvent::install {
namespace {

// FingerprintOf must give these digests and the input's byte count. For the 56-byte case, 56 bytes
// plus the marker byte and the 8-byte length make 65, more than one 64-byte block; the million
// 'a's fill exactly 15625 blocks, and the padding adds a 15626th.
TEST(InstallLog, Sha256KnownAnswers) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks: the padding spills into a second one.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Only the first 10 characters go into the failure message, so the million-character input
        // does not flood the output.
        EXPECT_EQ(FingerprintOf(c.input).sha256, c.digest) << c.input.substr(0, 10);
        EXPECT_EQ(FingerprintOf(c.input).size, c.input.size());
    }
}

// The text mixes CRLF, a bare CR, LF, a blank line and a last line with no end. CRLF counts as one
// line end, so there are exactly 10 records, and the torn last line is still record 10.
TEST(InstallLog, ParsesEveryRecordFormAndLineEnd) {
    // A fingerprint is written as a decimal size, a space and 64 hex digits; it follows the path
    // after a tab, which is how a path keeps its spaces.
    const std::string fp = "12 " + std::string(64, 'a');
    const std::string text =
        "FOLDER /p\r\n"
        "KEY HKEY_CLASSES_ROOT\\MorventPlayer\r"
        "DIRECTORY   /p/d\n"
        "\n"
        "FILE   /p/with space.txt\t" +
        fp +
        "\n"
        "FILE   /p/cache\n"
        "FILE   /p/bad\t12 xyz\n"
        "BACKUP (Default) HKEY_CLASSES_ROOT\\.AVI\\MorventBackup\n"
        "ERASE /p/other\n"
        "FILE   /p/torn";
    ParsedLog log = ParseInstallLog(text);
    ASSERT_EQ(log.records.size(), 10u);
    const auto& r = log.records;
    // FOLDER, KEY and DIRECTORY all parse to the folder kind.
    EXPECT_EQ(r[0].kind, RecordKind::kFolder);
    EXPECT_EQ(r[0].path, "/p");
    EXPECT_EQ(r[1].kind, RecordKind::kFolder);
    EXPECT_EQ(r[1].path, "HKEY_CLASSES_ROOT\\MorventPlayer");
    EXPECT_EQ(r[2].kind, RecordKind::kFolder);
    EXPECT_EQ(r[2].path, "/p/d");
    EXPECT_EQ(r[3].kind, RecordKind::kBlank);
    EXPECT_EQ(r[4].path, "/p/with space.txt");
    ASSERT_TRUE(r[4].fingerprint);
    EXPECT_EQ(r[4].fingerprint->size, 12u);
    EXPECT_FALSE(r[5].fingerprint);
    EXPECT_FALSE(r[5].badFingerprint);
    // A malformed fingerprint is flagged on its own record, not reported as a problem, as the
    // empty problem list at the end shows.
    EXPECT_TRUE(r[6].badFingerprint);
    EXPECT_EQ(r[7].kind, RecordKind::kBackup);
    EXPECT_EQ(r[7].valueName, "(Default)");
    EXPECT_EQ(r[7].path, "HKEY_CLASSES_ROOT\\.AVI\\MorventBackup");
    // Any other word deletes its operand, as the installer's FILE does.
    EXPECT_EQ(r[8].kind, RecordKind::kFile);
    EXPECT_EQ(r[8].path, "/p/other");
    // terminated tells whether the line ended with a line end; only the torn last line lacks one.
    EXPECT_TRUE(r[8].terminated);
    EXPECT_FALSE(r[9].terminated);
    EXPECT_EQ(r[9].line, 10u);
    EXPECT_TRUE(log.problems.empty());
}

TEST(InstallLog, RecordsRoundTripAndRefuseWhatALineCannotHold) {
    const Fingerprint fp = FingerprintOf("content");
    // Writers and the parser must agree: each line parses back to the same path, fingerprint and
    // value name. A registry path takes no fingerprint.
    const std::string lines[] = {FolderRecord("/a b/c"), FileRecord("/a b/c/d", fp),
                                 FileRecord("HKEY_CURRENT_USER\\K\\V"),
                                 BackupRecord("Application", "HKEY_CURRENT_USER\\K\\B")};
    std::string text;
    // Records carry no line end of their own; the caller adds one.
    for (const auto& l : lines) text += l + "\n";
    ParsedLog log = ParseInstallLog(text);
    ASSERT_EQ(log.records.size(), 4u);
    EXPECT_EQ(log.records[0].path, "/a b/c");
    EXPECT_EQ(log.records[1].path, "/a b/c/d");
    EXPECT_EQ(log.records[1].fingerprint, fp);
    EXPECT_EQ(log.records[3].valueName, "Application");
    // Any of these is refused with an empty string: a newline would let one path write a second
    // record such as "FOLDER /etc", a tab would be read as the fingerprint separator, a CR ends a
    // line, and an empty path names nothing.
    for (const char* bad : {"/a\nFOLDER /etc", "/a\tb", "/a\rb", ""}) {
        EXPECT_EQ(FolderRecord(bad), "");
        EXPECT_EQ(FileRecord(bad), "");
    }
    // The value name is followed by a space in the line, so a name with a space in it could not be
    // read back.
    EXPECT_EQ(BackupRecord("two words", "HKEY_CURRENT_USER\\K"), "");
}

TEST(InstallLog, OverLongLinesAndRegistryPaths) {
    // The first line is longer than kMaxRecordBytes: it is dropped whole and counted as one
    // problem, and parsing resumes cleanly at the next line.
    ParsedLog log =
        ParseInstallLog("FILE   /" + std::string(kMaxRecordBytes, 'x') + "\nFOLDER /ok\n");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].path, "/ok");
    EXPECT_EQ(log.problems.size(), 1u);

    // "(Default)" is the empty value name; the root word maps to its enum, and an unknown root or
    // a file path gives nothing.
    auto v = ParseRegistryValuePath("HKEY_CLASSES_ROOT\\.avi\\(Default)");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->root, registry::Root::kClassesRoot);
    EXPECT_EQ(v->key, ".avi");
    EXPECT_EQ(v->value, "");
    EXPECT_FALSE(ParseRegistryValuePath("HKEY_NOWHERE\\a\\b"));
    EXPECT_FALSE(ParseRegistryValuePath("/etc/passwd"));
}

// A crash can cut the log inside a line; the next installation must not
// glue its first record onto the torn one.
TEST(InstallLog, WriterStartsAFreshLineAfterATornOne) {
    test::TempHome home;
    const std::string path = (home.path() / "Install.log").string();
    // The log ends inside a record, as a crash would leave it.
    test::WriteFile(path, "FOLDER /p\nFILE   /p/to");
    LogWriter w;
    // Open must first end the torn line, so "FOLDER /q" starts its own line, and Append refuses an
    // empty record.
    ASSERT_TRUE(w.Open(path).ok());
    ASSERT_TRUE(w.Append(FolderRecord("/q")).ok());
    EXPECT_FALSE(w.Append("").ok());
    w.Close();
    EXPECT_EQ(test::ReadFile(path), "FOLDER /p\nFILE   /p/to\nFOLDER /q\n");

    std::filesystem::create_symlink(path, home.path() / "link.log");
    // Opening the log through a symbolic link fails.
    EXPECT_FALSE(w.Open((home.path() / "link.log").string()).ok());
}

TEST(InstallLog, FingerprintFileRefusesLinksAndOddFiles) {
    test::TempHome home;
    const auto file = home.path() / "f";
    test::WriteFile(file, "abc");
    // The file's fingerprint must equal the fingerprint of its content; a symbolic link to it and
    // a directory are both refused.
    auto fp = FingerprintFile(file.string());
    ASSERT_TRUE(fp.ok());
    EXPECT_EQ(*fp, FingerprintOf("abc"));
    std::filesystem::create_symlink(file, home.path() / "l");
    EXPECT_FALSE(FingerprintFile((home.path() / "l").string()).ok());
    EXPECT_FALSE(FingerprintFile(home.path().string()).ok());
}

// Lookup ignores case and one leading dot; unknown or empty names give null.
TEST(Extensions, LookupIgnoresCaseAndDot) {
    EXPECT_STREQ(FindExtension(".avi")->mime, "video/x-msvideo");
    EXPECT_STREQ(FindExtension("MpG")->name, "MPG");
    EXPECT_EQ(FindExtension("txt"), nullptr);
    EXPECT_EQ(FindExtension(""), nullptr);
    // True only when the player's entry is the first in the semicolon list and matches whole: a
    // longer name or a later place does not count.
    EXPECT_TRUE(NamesPlayerValue("morvent-player.desktop;vlc.desktop;"));
    EXPECT_FALSE(NamesPlayerValue("morvent-player.desktop.old;"));
    EXPECT_FALSE(NamesPlayerValue("vlc.desktop;morvent-player.desktop;"));
}

// An empty list gains the group, a missing group is appended after a blank line, an existing entry
// is rewritten in place without spaces around "=", and a new one goes at the group's end. Removal
// (empty value) drops every line for the exact type in the default group only: "video/xy" is no
// match. Reading back sees only that group, so c in another group reads as "".
TEST(MimeAppsList, EditsOneEntryAndKeepsTheRest) {
    struct Case {
        const char* before;
        const char* value;
        const char* after;
    } cases[] = {
        {"", "a.desktop;", "[Default Applications]\nvideo/x=a.desktop;\n"},
        {"[Added Associations]\nvideo/x=b.desktop;\n", "a.desktop;",
         "[Added Associations]\nvideo/x=b.desktop;\n\n[Default "
         "Applications]\nvideo/x=a.desktop;\n"},
        {"[Default Applications]\ntext/plain=t.desktop\nvideo/x = old.desktop\n\n[Other]\nk=v\n",
         "a.desktop;",
         "[Default Applications]\ntext/plain=t.desktop\nvideo/x=a.desktop;\n\n[Other]\nk=v\n"},
        // A new entry goes at the end of the group, before the next group.
        {"[Default Applications]\ntext/plain=t.desktop\n\n[Other]\nk=v\n", "a.desktop;",
         "[Default Applications]\ntext/plain=t.desktop\nvideo/x=a.desktop;\n\n[Other]\nk=v\n"},
        // Removal takes duplicates too; other groups' lines for the type stay.
        {"[Default Applications]\nvideo/x=a;\nvideo/x=b;\n[Removed Associations]\nvideo/x=c;\n", "",
         "[Default Applications]\n[Removed Associations]\nvideo/x=c;\n"},
        {"[Default Applications]\nvideo/xy=a;\n", "", "[Default Applications]\nvideo/xy=a;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string after = shell::EditMimeAppsList(c.before, "video/x", c.value);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(shell::MimeAppsListValue(after, "video/x"), c.value);
    }
}

// A plain path stays bare; a space brings double quotes; a quote or dollar gets a backslash, and
// that backslash is itself doubled; a percent sign is doubled.
TEST(MimeAppsList, ExecArgumentsAreQuotedForTheDesktop) {
    struct Case {
        const char* arg;
        const char* exec;
    } cases[] = {
        {"/opt/mp/morvent", "/opt/mp/morvent"},
        {"/home/u/Morvent Player/morvent", "\"/home/u/Morvent Player/morvent\""},
        {"/a\"b$c", "\"/a\\\\\"b\\\\$c\""},
        {"/100%", "\"/100%%\""},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::QuoteExecArgument(c.arg), c.exec) << c.arg;
}

}  // namespace
}  // namespace morvent::install
