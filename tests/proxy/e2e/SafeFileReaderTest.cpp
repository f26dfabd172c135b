/*
 * Tests a reader that returns a file's bytes only when the path is a regular file, not a link,
 * folder or FIFO, and its owner passes a rule. The rule is a callable from path to an optional
 * uid: anyOwnerRule accepts every owner, and homeOwnerRule ties files under /home/<name> to that
 * account. readListFile also enforces a size cap and returns a stamp; passing the stamp back
 * reports the file as unchanged. Lists read with system trust are refused when accounts other than
 * the owner and the process's group can write them, and listFolder refuses a folder that anyone
 * can write.
 */
#include "SafeFileReader.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestFiles.h"

namespace hushgate::proxy {
namespace {

using test::TempFolder;
using test::writeTextFile;

class SafeFileReaderTest : public ::testing::Test {
protected:
    // Any owner is accepted here, so these tests check only file type, permission bits and size.
    SafeFileReader anyOwner{SafeFileReader::anyOwnerRule()};
    TempFolder folder;
};

TEST_F(SafeFileReaderTest, ReadsTheWholeFileByteForByte) {
    // The CRLF and the bytes 0xff 0xfe show that no newline conversion or text decoding takes
    // place.
    std::string text = "a.example\r\nb.example\n\xff\xfe";
    text += std::string(100000, 'x');  // more than one read
    writeTextFile(folder.file("list.txt"), text);
    EXPECT_EQ(anyOwner.readFile(folder.file("list.txt")), text);
    // An empty file gives an empty string, which is distinct from the nullopt given for a refused
    // or missing file.
    writeTextFile(folder.file("empty.txt"), "");
    EXPECT_EQ(anyOwner.readFile(folder.file("empty.txt")), "");
}

TEST_F(SafeFileReaderTest, RefusesWhatIsNotARegularFileOfItsOwn) {
    writeTextFile(folder.file("target.txt"), "secret.example\n");
    // The link points to a readable file and is still refused, so links are not followed.
    std::filesystem::create_symlink(folder.file("target.txt"), folder.file("link.txt"));
    std::filesystem::create_directory(folder.file("folder"));
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);

    EXPECT_EQ(anyOwner.readFile(folder.file("link.txt")), std::nullopt);
    EXPECT_EQ(anyOwner.readFile(folder.file("folder")), std::nullopt);
    EXPECT_EQ(anyOwner.readFile(folder.file("fifo")), std::nullopt);  // and does not wait for a writer
    EXPECT_EQ(anyOwner.readFile(folder.file("missing.txt")), std::nullopt);
}

TEST_F(SafeFileReaderTest, OwnerRuleRefusesAnotherOwnersFile) {
    writeTextFile(folder.file("list.txt"), "a.example\n");
    // A file just written belongs to getuid(), so the first rule accepts it; getuid()+1 names a
    // different owner, so the second refuses it.
    SafeFileReader mine([](const std::string&) { return std::optional<uid_t>(::getuid()); });
    SafeFileReader someoneElses([](const std::string&) { return std::optional<uid_t>(::getuid() + 1); });
    EXPECT_EQ(mine.readFile(folder.file("list.txt")), "a.example\n");
    EXPECT_EQ(someoneElses.readFile(folder.file("list.txt")), std::nullopt);
}

// A dangling link counts as existing, so the check looks at the path itself and not at its target;
// only a path with nothing at it gives false.
TEST_F(SafeFileReaderTest, ExistsForFilesFoldersAndLinks) {
    writeTextFile(folder.file("list.txt"), "");
    std::filesystem::create_symlink(folder.file("nowhere"), folder.file("dangling"));
    EXPECT_TRUE(anyOwner.fileExists(folder.file("list.txt")));
    EXPECT_TRUE(anyOwner.fileExists(folder.path().string()));
    EXPECT_TRUE(anyOwner.fileExists(folder.file("dangling")));
    EXPECT_FALSE(anyOwner.fileExists(folder.file("nowhere")));
}

// A system list, and its folder, may be changed by root and the proxy's own account only.
TEST_F(SafeFileReaderTest, SystemListsWritableByOthersAreRefused) {
    using Status = ListFileRead::Status;
    const std::string list = folder.file("admin.txt");
    writeTextFile(list, "a.example\n");
    struct Row {
        mode_t mode;
        gid_t group;
        Status status;
    };
    const gid_t otherGroup = ::getegid() + 1;
    // A group write bit is allowed only when the group is the process's own. A group write bit for
    // another group, or any write bit for others (0646, 0666), makes the file unsafe.
    for (const Row& row : {Row{0644, ::getegid(), Status::read}, Row{0600, ::getegid(), Status::read},
                           Row{0664, ::getegid(), Status::read}, Row{0664, otherGroup, Status::unsafe},
                           Row{0646, ::getegid(), Status::unsafe}, Row{0666, ::getegid(), Status::unsafe}}) {
        // Another group needs root to hand the file to; without it that row is skipped.
        if (::chown(list.c_str(), static_cast<uid_t>(-1), row.group) != 0) continue;
        ASSERT_EQ(::chmod(list.c_str(), row.mode), 0);
        // 1024 is the size cap, and the empty span means there are no earlier stamps.
        EXPECT_EQ(anyOwner.readListFile(list, FileTrust::system, 1024, {}).status, row.status)
            << std::oct << row.mode << " group " << std::dec << row.group;
    }
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    ASSERT_EQ(::chown(list.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    // An owner-only folder lists its entry names; once it is 0777 the whole folder is refused; a
    // missing folder gives an empty list, not nullopt.
    EXPECT_EQ(anyOwner.listFolder(folder.path().string()), std::vector<std::string>{"admin.txt"});
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    EXPECT_EQ(anyOwner.listFolder(folder.path().string()), std::nullopt);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
    EXPECT_EQ(anyOwner.listFolder(folder.file("missing")), std::vector<std::string>{});
}

TEST_F(SafeFileReaderTest, UnchangedFileIsNotReadAgainAndOverTheCapIsRefused) {
    using Status = ListFileRead::Status;
    const std::string list = folder.file("list.txt");
    writeTextFile(list, "a.example\n");
    const ListFileRead first = anyOwner.readListFile(list, FileTrust::user, 1024, {});
    ASSERT_EQ(first.status, Status::read);
    ASSERT_TRUE(first.stamp);
    // The stamp from the first read, passed back as a one-element span, makes an unchanged file
    // report unchanged.
    EXPECT_EQ(anyOwner.readListFile(list, FileTrust::user, 1024, std::span(&*first.stamp, 1)).status,
              Status::unchanged);
    // The 10-byte file exceeds the 5-byte cap, so it is tooLarge.
    EXPECT_EQ(anyOwner.readListFile(list, FileTrust::user, 5, {}).status, Status::tooLarge);
    writeTextFile(list, "b.example\n");  // a new file in its place
    // Rewriting the file gives it a new stamp, so the old one no longer matches and the file is
    // read again.
    EXPECT_EQ(anyOwner.readListFile(list, FileTrust::user, 1024, std::span(&*first.stamp, 1)).status,
              Status::read);
}

// The rule looks up the name after /home/ in the account database and returns its uid. A path
// outside /home gives nullopt, meaning no owner check. An unknown or empty name gives uid -1 (all
// bits set), which no file has.
TEST(SafeFileReaderHomeRule, HomeFilesMustBelongToTheirUser) {
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const auto rule = SafeFileReader::homeOwnerRule();
    EXPECT_EQ(rule("/home/" + std::string(me->pw_name) + "/.local/share/Hushgate/blocklist.txt"), me->pw_uid);
    EXPECT_EQ(rule("/srv/blocklist.txt"), std::nullopt);  // outside /home: any owner
    // An unknown account, or no account at all, gives an owner no file has.
    const auto nobody = rule("/home/no-such-user-hushgate/.local/share/Hushgate/blocklist.txt");
    ASSERT_TRUE(nobody);
    EXPECT_EQ(*nobody, static_cast<uid_t>(-1));
    EXPECT_EQ(rule("/home//blocklist.txt"), static_cast<uid_t>(-1));
}

}  // namespace
}  // namespace hushgate::proxy
