/*
 * Checks a store of defaults kept as one JSON file inside a temporary directory. Typed values are
 * written through at once and read back. Unreadable contents, or a directory in the file's place,
 * are moved to a set-aside path and the store starts empty. Each write replaces the file whole.
 * The fixture's helpers read and write the raw file and list what sits beside it, so each test
 * sees exactly what reached the disk.
 */
#include "settings/JsonDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

class JsonDefaultsStoreTest : public ::testing::Test {
protected:
    QByteArray fileBytes() const
    {
        QFile file(path);
        // An absent file reads as an empty array, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const
    {
        // The file lives one level down, so its subdirectory must exist before the file can be
        // opened for writing.
        QDir().mkpath(dir.path() + u"/quillmate"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QStringList filesBeside() const
    {
        // Directories are listed as well as files, so a moved-aside directory or a leftover
        // temporary file is counted.
        return QDir(dir.path() + u"/quillmate"_s).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    // Members are initialised in declaration order, so dir must be declared first; otherwise path
    // would be built from a directory not yet created.
    const QString path = dir.path() + u"/quillmate/defaults.json"_s;
};

TEST_F(JsonDefaultsStoreTest, TypedValuesAreWrittenThroughAndReadBack)
{
    {
        // The inner block ends this store's life before the file is parsed and a second store
        // opens it.
        JsonDefaultsStore store(path);
        EXPECT_FALSE(QFile::exists(path)); // nothing written by opening
        store.removeObject(u"absent"_s);
        EXPECT_FALSE(QFile::exists(path));

        store.setObject(u"show_changes"_s, true);
        EXPECT_TRUE(QFile::exists(path)); // written at once
        store.setObject(u"base_style_prompt"_s, u"Be brief ✓"_s);
        store.setObject(u"correction_panel_saved_center_x"_s, 512.5);
        store.setObject(u"hotkey"_s, false);
        store.setObject(u"gone"_s, u"x"_s);
        // A key removed after being set must be gone from the file, as checked below.
        store.removeObject(u"gone"_s);
    }
    const QJsonObject onDisk = QJsonDocument::fromJson(fileBytes()).object();
    EXPECT_TRUE(onDisk.value("show_changes"_L1).isBool()); // a Boolean stays a Boolean
    EXPECT_FALSE(onDisk.contains("gone"_L1));

    JsonDefaultsStore reopened(path);
    EXPECT_EQ(reopened.boolean(u"show_changes"_s), true);
    // Getters are typed: a key holding a Boolean yields no string.
    EXPECT_EQ(reopened.string(u"show_changes"_s), std::nullopt);
    EXPECT_EQ(reopened.string(u"base_style_prompt"_s), u"Be brief ✓"_s);
    EXPECT_EQ(reopened.number(u"correction_panel_saved_center_x"_s), 512.5);
    EXPECT_EQ(reopened.boolean(u"hotkey"_s), false);
    EXPECT_FALSE(reopened.object(u"gone"_s));
    // A readable file is never set aside, so no set-aside path is reported.
    EXPECT_FALSE(reopened.setAsidePath());
}

TEST_F(JsonDefaultsStoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty)
{
    // None of these byte strings parses into a JSON object: truncated text, a top-level array, a
    // top-level string, nothing at all, and one raw byte string.
    const QByteArray cases[] = {"{\"show_changes\": tru", "[true]", "\"text\"", "", "\xff\xfe{}"};
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.toStdString());
        // Clearing the subdirectory each round keeps an earlier round's set-aside file out of the
        // count of two at the end.
        QDir(dir.path() + u"/quillmate"_s).removeRecursively();
        writeFile(content);
        JsonDefaultsStore store(path);
        EXPECT_FALSE(store.object(u"show_changes"_s));
        ASSERT_TRUE(store.setAsidePath());
        QFile aside(*store.setAsidePath());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), content); // kept as it was
        EXPECT_FALSE(QFile::exists(path));

        store.setObject(u"show_changes"_s, true);
        EXPECT_EQ(JsonDefaultsStore(path).boolean(u"show_changes"_s), true);
        // Two entries: the set-aside copy and the newly written defaults file.
        EXPECT_EQ(filesBeside().size(), 2);
    }
}

TEST_F(JsonDefaultsStoreTest, ADirectoryInPlaceOfTheFileIsMovedAside)
{
    // mkpath puts a directory at the very path where the store expects its file.
    QDir().mkpath(path);
    JsonDefaultsStore store(path);
    ASSERT_TRUE(store.setAsidePath());
    EXPECT_TRUE(QFileInfo(*store.setAsidePath()).isDir());
    store.setObject(u"k"_s, 1);
    EXPECT_EQ(JsonDefaultsStore(path).number(u"k"_s), 1);
}

TEST_F(JsonDefaultsStoreTest, AWriteReplacesTheFileWholeInsteadOfRewritingIt)
{
    JsonDefaultsStore store(path);
    store.setObject(u"base_style_prompt"_s, u"old"_s);
    const QByteArray before = fileBytes();
    // A second name for the old file: a write in place would change what it shows.
    const QString link = dir.path() + u"/old-link"_s;
    // A hard link shares the old file's storage, so only replacing the file under its name leaves
    // the link showing the old bytes.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);

    // A 100000-character value makes the new file far larger than the old, so any in-place write
    // would show through the link.
    store.setObject(u"base_style_prompt"_s, QString(u'x').repeated(100000));
    QFile old(link);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), before);
    EXPECT_EQ(JsonDefaultsStore(path).string(u"base_style_prompt"_s)->size(), 100000);
    // filesBeside lists only the subdirectory, so the hard link placed in its parent is not
    // counted.
    EXPECT_EQ(filesBeside(), QStringList{u"defaults.json"_s}); // no temporary file left behind
}

TEST(JsonDefaultsStorePath, LivesInTheConfigDirectory)
{
    // Only the tail is compared, because the configuration root differs between machines.
    EXPECT_TRUE(JsonDefaultsStore::standardFilePath().endsWith(u"/quillmate/defaults.json"_s));
}

} // namespace
} // namespace qm
