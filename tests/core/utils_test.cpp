/*
 * GoogleTest cases check the qx helpers from core/utils.h and platform/shell.h by their visible
 * results. They cover null checks, text trimming, escaping and titles, file extensions and MIME
 * types, size formatting, JSON text, opening, copying and trashing files, editor style sheets and
 * XML token reading. Tests that touch files work inside a qxtest::TempDir. The shell tests replace
 * the desktop opener through platform::SetDesktopOpener and clear it before they end. The desktop
 * test also rewrites PATH and restores it, so later tests see the environment they started with.
 */
#include "core/utils.h"
#include "platform/shell.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <optional>

using namespace qx;

// CheckNotNull returns true for a non-null raw or shared pointer and false for a null one with an
// empty name, but throws for a null one with a non-empty name, so the name decides between a quiet
// answer and an exception.
TEST(CheckNotNullTest, RaisesOnlyWithAName)
{
    int x = 1;
    EXPECT_TRUE(CheckNotNull(&x, QStringLiteral("x")));
    EXPECT_FALSE(CheckNotNull(static_cast<int*>(nullptr), QString()));
    EXPECT_FALSE(CheckNotNull(std::shared_ptr<int>(), QString()));
    EXPECT_TRUE(CheckNotNull(std::make_shared<int>(1), QStringLiteral("p")));
    try {
        // A null raw pointer gives a message with "Object" before the name, while the null shared
        // pointer below gives "Interface" instead.
        CheckNotNull(static_cast<const QObject*>(nullptr), QStringLiteral("note"));
        // FAIL is reached only when no exception was thrown, which turns a missing throw into a
        // test failure.
        FAIL();
    } catch (const ECheckNotNullException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("CheckNotNull Object Exception note"));
    }
    try {
        CheckNotNull(std::shared_ptr<QObject>(), QStringLiteral("store"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("CheckNotNull Interface Exception store"));
    }
    // A bare nullptr literal with a name throws as well.
    EXPECT_THROW(CheckNotNull(nullptr, QStringLiteral("n")), ECheckNotNullException);
}

TEST(UtilsTextTest, Trim)
{
    // Control characters such as U+0001 are stripped like blanks at both ends, while the inner
    // space between a and b stays.
    EXPECT_EQ(Trim(QStringLiteral(" \t\r\n a b \x01")), QStringLiteral("a b"));
    // An all-blank string becomes empty, not a single space.
    EXPECT_EQ(Trim(QStringLiteral("  ")), QString());
    EXPECT_EQ(Trim(QString::fromUtf16(u"\u3000x\u3000")), QString::fromUtf16(u"\u3000x\u3000")); // only up to U+0020
}

TEST(UtilsFileTest, ExtensionsAndMimeTypes)
{
    struct Case {
        const char* url;
        const char* ext;
        const char* mime;
    };
    // The extension comes from the last path segment only, with both slash and backslash as
    // separators. A query after '?' is dropped first, so "x?y.png" has none. Only the last dot
    // counts, and a trailing blank is trimmed. The extension keeps its case while the MIME lookup
    // ignores case, and unknown or bare-dot extensions fall back to application/octet-stream.
    const Case cases[] = {
        {"quexa://attachment/b.PNG?x", ".PNG", "image/png"},
        {"c:\\a.b\\file", "", "application/octet-stream"},
        {"a/b.c/file", "", "application/octet-stream"},
        {"noext", "", "application/octet-stream"},
        {"", "", "application/octet-stream"},
        {"http://h/p.JPEG?a=b.c", ".JPEG", "image/jpeg"},
        {"x?y.png", "", "application/octet-stream"},
        {"report.tar.GZ", ".GZ", "application/gzip"},
        {"doc.pdf", ".pdf", "application/pdf"},
        {"page.htm ", ".htm", "text/html"},
        {"style.css", ".css", "text/css"},
        {"data.xml", ".xml", "text/xml"},
        {"odd.qxzzunknown", ".qxzzunknown", "application/octet-stream"},
        {"name.", ".", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractUrlFileExt(QString::fromUtf8(c.url)), QString::fromUtf8(c.ext)) << c.url;
        EXPECT_EQ(GetMimeTypeFromUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.mime)) << c.url;
    }
    // GetMimeType trims blanks and ignores case but needs the leading dot: "pdf" alone is not
    // found, though ".pdf" maps to application/pdf in the table above.
    EXPECT_EQ(GetMimeType(QStringLiteral(" .Gif ")), QStringLiteral("image/gif"));
    EXPECT_EQ(GetMimeType(QStringLiteral("pdf")), QStringLiteral("application/octet-stream"));
}

TEST(UtilsFileTest, ImageFiles)
{
    // Accepted names end in .jpg, .jpeg, .png, .bmp or .gif in any case, even a name that is only
    // the extension, and a dot in a folder name does not matter.
    for (const char* name : {"a.jpg", "B.PNG", "c.Jpeg", "d.bmp", "e.gif", "/x.y/f.GIF", ".png"})
        EXPECT_TRUE(IsImageFile(QString::fromUtf8(name))) << name;
    // Rejected are a longer extension, a name without a dot, an image extension on a folder
    // segment, other image types such as .tiff, empty input and a further extension after the
    // image one.
    for (const char* name : {"a.jpgx", "png", "a.png/b", "a.tiff", "", "a.png.txt"})
        EXPECT_FALSE(IsImageFile(QString::fromUtf8(name))) << name;
}

TEST(UtilsFileTest, FileSizeByNameTakesTheFirstMatch)
{
    // b.bin holds 5 bytes and a.bin 3; a.bin is written second, so a result of 3 for the wildcard
    // patterns shows the first match is not the first file created.
    qxtest::TempDir dir;
    qxtest::writeFile(dir.file(QStringLiteral("b.bin")), "12345");
    qxtest::writeFile(dir.file(QStringLiteral("a.bin")), "123");
    QDir().mkpath(dir.file(QStringLiteral("folder")));
    EXPECT_EQ(GetFileSizeByName(dir.file(QStringLiteral("b.bin"))), 5);
    EXPECT_EQ(GetFileSizeByName(dir.file(QStringLiteral("*.bin"))), 3);
    EXPECT_EQ(GetFileSizeByName(dir.file(QStringLiteral("?.bin"))), 3);
    // A folder yields 0, while a missing name, a pattern with no match and an empty name all yield
    // -1, so callers can tell a missing entry from a folder.
    EXPECT_EQ(GetFileSizeByName(dir.file(QStringLiteral("folder"))), 0);
    EXPECT_EQ(GetFileSizeByName(dir.file(QStringLiteral("missing"))), -1);
    EXPECT_EQ(GetFileSizeByName(dir.file(QStringLiteral("*.none"))), -1);
    EXPECT_EQ(GetFileSizeByName(QString()), -1);
}

TEST(UtilsFileTest, FormatFileSize)
{
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        qint64 size;
        const char* dot;
        const char* comma;
    };
    // MB is 1048576 bytes and GB 1073741824; GB needs the 64-bit shift, and products such as 4096
    // * GB stay within qint64.
    constexpr qint64 MB = 1 << 20;
    constexpr qint64 GB = qint64(1) << 30;
    // Sizes below 1024, negative ones included, all read "1KB" with no space. Above that the cases
    // show up to two decimals with the locale's separator: 5000 / 1024 = 4.8828 gives "4.88 KB".
    // MB - 1 is 1023.999 KB and rounds to "1024 KB" without moving to MB. Units stop at GB, so
    // 4096 GB stays in GB.
    const Case cases[] = {
        {-5, "1KB", "1KB"},
        {0, "1KB", "1KB"},
        {1023, "1KB", "1KB"},
        {1024, "1 KB", "1 KB"},
        {1536, "1.5 KB", "1,5 KB"},
        {5000, "4.88 KB", "4,88 KB"},
        {MB - 1, "1024 KB", "1024 KB"},
        {MB, "1 MB", "1 MB"},
        {MB + MB / 4, "1.25 MB", "1,25 MB"},
        {1000 * MB, "1000 MB", "1000 MB"},
        {GB, "1 GB", "1 GB"},
        {3 * GB + GB / 10, "3.1 GB", "3,1 GB"},
        {4096 * GB, "4096 GB", "4096 GB"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(FormatFileSize(k.size, c), QString::fromUtf8(k.dot)) << k.size;
        EXPECT_EQ(FormatFileSize(k.size, german), QString::fromUtf8(k.comma)) << k.size;
    }
    // Without a locale argument the system locale's decimal point is used, so the expectation is
    // built from it rather than written out.
    EXPECT_EQ(FormatFileSize(1536), QStringLiteral("1") + QLocale::system().decimalPoint() + QStringLiteral("5 KB"));
}

TEST(UtilsTextTest, EscapeHtml)
{
    // An existing entity is escaped again (&amp; becomes &amp;amp;), angle brackets become &lt;
    // and &gt;, the space becomes one &nbsp; and the tab two.
    EXPECT_EQ(EscapeHtml(QStringLiteral("a&amp;b <c>\td")), QStringLiteral("a&amp;amp;b&nbsp;&lt;c&gt;&nbsp;&nbsp;d"));
    EXPECT_EQ(EscapeHtml(QString()), QString());
}

TEST(UtilsTextTest, TitleFromText)
{
    // The title limit is 40 UTF-16 code units: 39 x plus a two-unit emoji would need 41 units, so
    // the emoji is dropped, while 38 x plus the emoji fits exactly at 40.
    const QString forty = QString(40, QLatin1Char('x'));
    struct Case {
        QString text;
        QString title;
    };
    // Leading blanks and line breaks are skipped, and the title ends at the first line break or
    // tab. Inner runs of spaces stay, and text of control characters alone gives an empty title.
    const Case cases[] = {
        {QStringLiteral(" \t\r\n  Hello  world\r\nsecond line"), QStringLiteral("Hello  world")},
        {forty + QStringLiteral("yz"), forty},
        {QStringLiteral("\x01\x02"), QString()},
        {QString(), QString()},
        {QStringLiteral("第一行\t制表"), QStringLiteral("第一行")},
        // A character outside the BMP at the limit is not cut in half.
        {QString(39, QLatin1Char('x')) + QString::fromUtf16(u"\U0001F600") + QStringLiteral("z"), QString(39, QLatin1Char('x'))},
        {QString(38, QLatin1Char('x')) + QString::fromUtf16(u"\U0001F600") + QStringLiteral("z"),
         QString(38, QLatin1Char('x')) + QString::fromUtf16(u"\U0001F600")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetTitleFromText(c.text), c.title) << c.text.toStdString();
}

TEST(UtilsTextTest, CompareTextLocaleIgnoresCase)
{
    // Case is ignored, so "apple" sorts before "Banana" even though 'B' comes before 'a' in code
    // units; a leading space still makes two strings differ.
    EXPECT_EQ(CompareTextLocale(QStringLiteral("Notes"), QStringLiteral("notes")), 0);
    EXPECT_LT(CompareTextLocale(QStringLiteral("apple"), QStringLiteral("Banana")), 0);
    EXPECT_GT(CompareTextLocale(QStringLiteral("Banana"), QStringLiteral("apple")), 0);
    EXPECT_LT(CompareTextLocale(QStringLiteral("a"), QStringLiteral("ab")), 0);
    EXPECT_NE(CompareTextLocale(QStringLiteral(" b"), QStringLiteral("b")), 0);
}

TEST(UtilsJsonTest, TextsOfValues)
{
    // "big" is 2^40, which must come back as the full integer 1099511627776 rather than in
    // exponent form.
    const QJsonObject o{{QStringLiteral("s"), QStringLiteral("文本")},
                        {QStringLiteral("i"), 12},
                        {QStringLiteral("big"), qint64(1) << 40},
                        {QStringLiteral("d"), 1.5},
                        {QStringLiteral("b"), true},
                        {QStringLiteral("n"), QJsonValue::Null},
                        {QStringLiteral("a"), QJsonArray{1, QStringLiteral("x")}},
                        {QStringLiteral("o"), QJsonObject{{QStringLiteral("k"), 1}}}};
    struct Case {
        const char* key;
        const char* text;
    };
    // Strings come back unchanged, numbers and booleans as text, null and a missing key as empty
    // text, and arrays and objects as compact JSON.
    const Case cases[] = {{"s", "文本"},          {"i", "12"},    {"big", "1099511627776"}, {"d", "1.5"}, {"b", "true"},
                          {"n", ""},             {"missing", ""}, {"a", "[1,\"x\"]"},       {"o", "{\"k\":1}"}};
    for (const Case& c : cases)
        EXPECT_EQ(GetJsonText(o.value(QString::fromUtf8(c.key))), QString::fromUtf8(c.text)) << c.key;

    // Items are joined with ", ", and null contributes an empty item, hence the doubled separator.
    EXPECT_EQ(JoinJsonArray(QJsonArray{QStringLiteral("a"), 1, QJsonValue::Null, false}), QStringLiteral("a, 1, , false"));
    EXPECT_EQ(JoinJsonArray(QJsonArray{}), QString());

    // Names overwrite entries from the front; an entry past the list, such as old2, stays, and an
    // array shorter than the list is extended.
    QJsonArray names{QStringLiteral("old0"), QStringLiteral("old1"), QStringLiteral("old2")};
    FillJsonArrayWithNames(names, {QStringLiteral("标签"), QStringLiteral("b")});
    EXPECT_EQ(names, (QJsonArray{QStringLiteral("标签"), QStringLiteral("b"), QStringLiteral("old2")}));
    QJsonArray empty;
    FillJsonArrayWithNames(empty, {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(empty, (QJsonArray{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(UtilsShellTest, ShellOpenAllowsOnlyWebMailAndLocalFiles)
{
    qxtest::TempDir dir;
    // The name has a space and non-ASCII characters, so its expected URL is the fully encoded file
    // URL built below.
    const QString file = dir.file(QStringLiteral("附件 1.txt"));
    qxtest::writeFile(file, "x");
    QStringList opened;
    // The installed opener records each URL it gets and reports success without launching
    // anything; it refers to the local list, which is why it is replaced before the test ends.
    platform::SetDesktopOpener([&](const QString& url) {
        opened.append(url);
        return true;
    });
    struct Case {
        QString target;
        QString opened; // empty: refused
    };
    const QString fileUrl = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    // Accepted targets are trimmed and have the scheme lowercased, and a local path and its file
    // URL both open as the encoded URL. Blank text, other schemes, text that looks like a command
    // option, relative paths and local files that do not exist are refused without calling the
    // opener.
    const Case cases[] = {
        {QStringLiteral("  https://example.com/a?b=c  "), QStringLiteral("https://example.com/a?b=c")},
        {QStringLiteral("HTTP://example.com/"), QStringLiteral("http://example.com/")},
        {QStringLiteral("mailto:someone@example.com"), QStringLiteral("mailto:someone@example.com")},
        {file, fileUrl},
        {fileUrl, fileUrl},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("javascript:alert(1)"), QString()},
        {QStringLiteral("ftp://example.com/"), QString()},
        {QStringLiteral("--help"), QString()},
        {QStringLiteral("relative/file.txt"), QString()},
        {dir.file(QStringLiteral("missing.txt")), QString()},
        {QStringLiteral("file:///no/such/file"), QString()},
    };
    for (const Case& c : cases) {
        opened.clear();
        // ShellOpen must return true exactly when a URL is expected, and the opener must have been
        // called once with that URL or not at all.
        EXPECT_EQ(ShellOpen(c.target), !c.opened.isEmpty()) << c.target.toStdString();
        EXPECT_EQ(opened, c.opened.isEmpty() ? QStringList{} : QStringList{c.opened}) << c.target.toStdString();
    }
    // With an opener that reports failure, ShellOpen returns false even for an accepted URL, so
    // its result follows the opener's answer.
    platform::SetDesktopOpener([](const QString&) { return false; });
    EXPECT_FALSE(ShellOpen(QStringLiteral("https://example.com/")));
    // Clearing the opener drops the lambda that still refers to this test's local list.
    platform::SetDesktopOpener({});
}

// The desktop's answer comes back: an opener that cannot run, or one that
// ends with a failure (no program for the type), is no success.
TEST(UtilsShellTest, TheDesktopSaysWhetherItOpenedAFile)
{
    qxtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("a.zzz"));
    qxtest::writeFile(file, "x");
    const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    const QByteArray path = qgetenv("PATH");
    // The helper starts the check and waits up to 30000 ms for the callback to report.
    const auto answer = [&] {
        std::optional<bool> result;
        platform::OpenWithDesktopChecked(url, [&](bool opened) { result = opened; });
        // The callback must not run inside the call itself.
        EXPECT_FALSE(result.has_value()) << "the answer comes later";
        EXPECT_TRUE(qxtest::waitFor([&] { return result.has_value(); }, 30000));
        // A timeout already fails at the wait, and falling back to true keeps a missing answer
        // from passing in the cases that expect false.
        return result.value_or(true);
    };
    struct Case {
        const char* what;
        QByteArray script; // empty: no opener at all
        bool opened;
    } cases[] = {
        {"no opener on the machine", {}, false},
        {"no program for the type", "#!/bin/sh\nexit 3\n", false},
        {"opened", "#!/bin/sh\nexit 0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder named after the length of its description, bin-24, bin-23
        // and bin-6, so one case's script is never found by another.
        const QString bin = dir.file(QStringLiteral("bin-%1").arg(QString::fromLatin1(c.what).size()));
        QDir().mkpath(bin);
        // With no script the folder stays empty and nothing named xdg-open exists; otherwise the
        // script's exit code decides, 3 meaning failure and 0 success.
        if (!c.script.isEmpty()) {
            qxtest::writeFile(bin + QStringLiteral("/xdg-open"), c.script);
            // The script has to be executable by its owner, or it could not be run at all.
            QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        // PATH holds only this case's folder, so the search for xdg-open sees nothing else on the
        // machine.
        qputenv("PATH", bin.toLocal8Bit());
        EXPECT_EQ(answer(), c.opened);
    }
    // PATH is restored first; then the replaced opener must report false through the same checked
    // path.
    qputenv("PATH", path);
    platform::SetDesktopOpener([](const QString&) { return false; });
    EXPECT_FALSE(answer());
    platform::SetDesktopOpener({});
}

TEST(UtilsShellTest, CopyFilesWithPatternsFoldersAndOverwrite)
{
    qxtest::TempDir dir;
    const QString src = dir.file(QStringLiteral("src"));
    qxtest::writeFile(src + QStringLiteral("/a.txt"), "a");
    qxtest::writeFile(src + QStringLiteral("/b.dat"), "b");
    qxtest::writeFile(src + QStringLiteral("/.hidden"), "h");
    qxtest::writeFile(src + QStringLiteral("/sub/深/c.txt"), "c");
    // The destination already holds an a.txt with old content, which the copy below must
    // overwrite.
    const QString dst = dir.file(QStringLiteral("new/data"));
    qxtest::writeFile(dst + QStringLiteral("/a.txt"), "old content");

    EXPECT_TRUE(CopyFiles(src + QStringLiteral("/*"), dst));
    EXPECT_EQ(qxtest::readFile(dst + QStringLiteral("/a.txt")), "a");
    EXPECT_EQ(qxtest::readFile(dst + QStringLiteral("/b.dat")), "b");
    EXPECT_EQ(qxtest::readFile(dst + QStringLiteral("/.hidden")), "h");
    EXPECT_EQ(qxtest::readFile(dst + QStringLiteral("/sub/深/c.txt")), "c");
    EXPECT_TRUE(QFile::exists(src + QStringLiteral("/a.txt"))); // a copy, not a move

    const QString only = dir.file(QStringLiteral("only"));
    // A name pattern copies only matching top-level entries; the sub folder does not match, so
    // nothing below it is copied.
    EXPECT_TRUE(CopyFiles(src + QStringLiteral("/*.txt"), only));
    EXPECT_EQ(QDir(only).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.txt")});

    // A single file goes into an existing folder, or becomes the destination.
    EXPECT_TRUE(CopyFiles(src + QStringLiteral("/b.dat"), only));
    EXPECT_EQ(qxtest::readFile(only + QStringLiteral("/b.dat")), "b");
    EXPECT_TRUE(CopyFiles(src + QStringLiteral("/b.dat"), dir.file(QStringLiteral("renamed.dat"))));
    EXPECT_EQ(qxtest::readFile(dir.file(QStringLiteral("renamed.dat"))), "b");
    // A single folder becomes the destination.
    EXPECT_TRUE(CopyFiles(src + QStringLiteral("/sub"), dir.file(QStringLiteral("subcopy"))));
    EXPECT_EQ(qxtest::readFile(dir.file(QStringLiteral("subcopy/深/c.txt"))), "c");

    // A pattern with no match counts as success, while a missing single source is a failure.
    EXPECT_TRUE(CopyFiles(src + QStringLiteral("/*.none"), dir.file(QStringLiteral("empty"))));
    EXPECT_FALSE(CopyFiles(src + QStringLiteral("/missing.txt"), dst));
    // Copying a folder's contents into one of its own subfolders is refused, and the next check
    // shows nothing was copied there before the refusal.
    EXPECT_FALSE(CopyFiles(src + QStringLiteral("/*"), src + QStringLiteral("/sub/inner")));
    EXPECT_FALSE(QDir(src + QStringLiteral("/sub/inner/sub")).exists());
}

TEST(UtilsShellTest, DeleteToRecycleBinMovesToTheTrash)
{
    qxtest::TempDir dir;
    const QString folder = dir.file(QStringLiteral("old"));
    qxtest::writeFile(folder + QStringLiteral("/one.db"), "1");
    qxtest::writeFile(folder + QStringLiteral("/noext"), "2");
    qxtest::writeFile(folder + QStringLiteral("/Notes/n.dat"), "3");
    qxtest::writeFile(dir.file(QStringLiteral("single.txt")), "s");
    // Deleted entries are expected in the desktop trash layout under the test's home folder, each
    // keeping its own name.
    const QString trash = qxtest::homeDir() + QStringLiteral("/.local/share/Trash/files/");

    EXPECT_TRUE(DeleteToRecycleBin(dir.file(QStringLiteral("single.txt"))));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("single.txt"))));
    EXPECT_EQ(qxtest::readFile(trash + QStringLiteral("single.txt")), "s");

    // "*.*" also takes noext and the Notes folder, so the dot in the pattern does not require a
    // dot in the name, and the folder ends up empty.
    EXPECT_TRUE(DeleteToRecycleBin(folder + QStringLiteral("/*.*")));
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("noext")));

    // A pattern that matches nothing is a success, while a missing single name or empty text
    // fails.
    EXPECT_TRUE(DeleteToRecycleBin(folder + QStringLiteral("/*.*"))); // nothing left to delete
    EXPECT_FALSE(DeleteToRecycleBin(dir.file(QStringLiteral("missing"))));
    EXPECT_FALSE(DeleteToRecycleBin(QString()));
}

TEST(UtilsCssTest, EditorStyleSheets)
{
    // Each declaration ends with CRLF, and the font name is placed as given, without quotes.
    EXPECT_EQ(FormatFontCss(QStringLiteral("微软雅黑"), 14),
              QStringLiteral("font-size: 14px;\r\nline-height: 1.5;\r\nfont-family: 微软雅黑;\r\n"));
    const QString font = FormatFontCss(QStringLiteral("Arial"), 12);
    // In the plain form the fourth argument picks the background, #FCFFEE for true and #FBFBFB for
    // false, followed by the same font block and image rules.
    EXPECT_EQ(BuildEditorCss(QStringLiteral("Arial"), 12, false, true),
              QStringLiteral("body {\r\n  background-color: #FCFFEE;\r\n  \r\n") + font +
                  QStringLiteral("\r\n}\r\nimg{\r\nmax-width: 98% !important;\r\nheight: auto !important;\r\n}"));
    EXPECT_EQ(BuildEditorCss(QStringLiteral("Arial"), 12, false, false),
              QStringLiteral("body {\r\n  background-color: #FBFBFB;\r\n  \r\n") + font +
                  QStringLiteral("\r\n}\r\nimg{\r\nmax-width: 98% !important;\r\nheight: auto !important;\r\n}"));
    // With the third argument true the sheet adds html and body margins and a paragraph margin;
    // the background line appears only when the fourth argument is true, and otherwise a bare CRLF
    // takes its place.
    const QString pageHead = QStringLiteral("html {\r\n\tmargin: 0;\r\n\tpadding: 0;\r\n}\r\nbody {\r\n\tmargin: 0;\r\n padding: 5px;\r\n ");
    const QString pageTail = QStringLiteral("\r\n}\r\np {\r\n\tmargin: 5px 0;\r\n}\r\nimg{\r\nmax-width: 98% !important;\r\nheight: auto !important;\r\n}");
    EXPECT_EQ(BuildEditorCss(QStringLiteral("Arial"), 12, true, true),
              pageHead + QStringLiteral("background-color: #FCFFEE;\r\n") + font + pageTail);
    EXPECT_EQ(BuildEditorCss(QStringLiteral("Arial"), 12, true, false), pageHead + QStringLiteral("\r\n") + font + pageTail);
}

// Outside XML: attributes are read from start elements; a document type
// declaration (external entities, entity bombs) is refused before anything of
// it takes effect.
TEST(XmlTest, AttributesAndRefusedDocumentTypes)
{
    // The helper returns the named attribute of the first item element, or a marker for incomplete
    // input, a refused document or no item at all.
    const auto firstAttribute = [](const QByteArray& xml, const QString& name) -> QString {
        QXmlStreamReader reader(xml);
        try {
            while (qx::ReadXmlToken(reader) != QXmlStreamReader::EndDocument) {
                // Truncated input shows up as an Invalid token rather than an exception, as the
                // "truncated" case expects.
                if (reader.tokenType() == QXmlStreamReader::Invalid)
                    return QStringLiteral("<incomplete>");
                if (reader.isStartElement() && reader.name() == QLatin1String("item"))
                    return qx::GetAttributeText(reader, name);
            }
        } catch (const qx::EXmlError&) {
            return QStringLiteral("<refused>");
        }
        return QStringLiteral("<none>");
    };
    // "malformed" still yields 1 because the item start element is read before the mismatched end
    // tag, and an undeclared entity is refused like a declared one.
    struct Case {
        const char* name;
        QByteArray xml;
        QString attribute;
        QString expected;
    } const cases[] = {
        {"plain", R"(<r><item version="5.6" url="http://x/?a=1&amp;b=2"/></r>)", "url", "http://x/?a=1&b=2"},
        {"missing attribute", R"(<r><item version="5.6"/></r>)", "url", ""},
        {"character reference", R"(<r><item v="&#x4E2D;&lt;"/></r>)", "v", "中<"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><item v=\"&x;\"/></r>", "v",
         "<refused>"},
        {"entity bomb",
         "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><r><item v=\"&b;\"/></r>",
         "v", "<refused>"},
        {"undeclared entity", R"(<r><item v="&x;"/></r>)", "v", "<refused>"},
        {"malformed", R"(<r><item v="1"></r>)", "v", "1"},
        {"truncated", R"(<r><it)", "v", "<incomplete>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstAttribute(c.xml, c.attribute), c.expected) << c.name;

    // Only start elements have attributes.
    QXmlStreamReader reader(QByteArray(R"(<item v="1">text</item>)"));
    // The first token is the start of the document, and the second is the item element.
    qx::ReadXmlToken(reader);
    qx::ReadXmlToken(reader);
    ASSERT_TRUE(reader.isStartElement());
    EXPECT_EQ(qx::GetAttributeText(reader, QStringLiteral("v")), QStringLiteral("1"));
    // The next token is the text, for which GetAttributeText gives an empty string instead of the
    // earlier attribute.
    qx::ReadXmlToken(reader);
    EXPECT_EQ(qx::GetAttributeText(reader, QStringLiteral("v")), QString());
}
