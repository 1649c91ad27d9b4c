/*
 * Tests for the sync layer's JSON readers and URL builders. The JSON tests give ParseJson text
 * with stray control characters, roots that are not containers, and members of mixed types. They
 * then read members back through JsonString, JsonInt64 and JsonBool and check the values these
 * return when a member is missing. The URL tests change the process-wide service addresses with
 * the setters and check the endpoint table and formatting helpers built from them. Where a test
 * changes an address, it restores the saved one at the end so later tests see the previous value.
 */
#include "sync/network.h"
#include "sync/urls.h"

#include <gtest/gtest.h>

using namespace qx;

TEST(ParseJsonTest, ASecondReadDropsBlanksBetweenTokensOnly)
{
    // A vertical tab and a form feed between tokens make the first read fail.
    const QString text = QStringLiteral("{\"content\":\"<p>a b\tc</p>\",\x0b\"title\":\"t i\",\f\"n\":\n 5}");
    // The expected values keep the tab and spaces inside "a b\tc" and "t i". Only the characters
    // between tokens are dropped on the second read, never those inside string values.
    const QJsonObject o = ParseJson(text).toObject();
    ASSERT_FALSE(o.isEmpty());
    EXPECT_EQ(o.value(QStringLiteral("content")).toString(), QStringLiteral("<p>a b\tc</p>"));
    EXPECT_EQ(o.value(QStringLiteral("title")).toString(), QStringLiteral("t i"));
    EXPECT_EQ(o.value(QStringLiteral("n")).toInt(), 5);
    // Escaped quotes do not end a string early.
    EXPECT_EQ(ParseJson(QStringLiteral("{\"a\":\"x \\\" y\",\x01\"b\":1}")).toObject().value(QStringLiteral("a")).toString(),
              QStringLiteral("x \" y"));
}

TEST(ParseJsonTest, ObjectsAndArraysParseAndEverythingElseIsUndefined)
{
    // Only an object or array root counts as parsed. An empty string, plain text and a lone JSON
    // string all come back undefined, so a caller tests isUndefined rather than reading an error
    // code.
    EXPECT_TRUE(ParseJson(QStringLiteral("[1,2]")).isArray());
    EXPECT_TRUE(ParseJson(QStringLiteral("{}")).isObject());
    EXPECT_TRUE(ParseJson(QString()).isUndefined());
    EXPECT_TRUE(ParseJson(QStringLiteral("not json")).isUndefined());
    EXPECT_TRUE(ParseJson(QStringLiteral("\"ok\"")).isUndefined());
    EXPECT_TRUE(NewJsonObject().isEmpty());
}

TEST(ParseJsonTest, MissingMembersReadAsEmptyFalseOrZero)
{
    // "n" holds the text "42" and "f" the number 12, so the readers convert between text and
    // numbers in both directions. The null "s" reads like a missing member.
    const QJsonObject o = ParseJson(QStringLiteral("{\"s\":null,\"n\":\"42\",\"b\":true,\"f\":12}")).toObject();
    EXPECT_EQ(JsonString(o, QStringLiteral("s")), QString());
    EXPECT_EQ(JsonString(o, QStringLiteral("missing")), QString());
    EXPECT_EQ(JsonString(o, QStringLiteral("f")), QStringLiteral("12"));
    // JsonInt64 turns the text "42" into 42, and a missing member gives 0 rather than failing.
    EXPECT_EQ(JsonInt64(o, QStringLiteral("n")), 42);
    EXPECT_EQ(JsonInt64(o, QStringLiteral("missing")), 0);
    EXPECT_TRUE(JsonBool(o, QStringLiteral("b")));
    EXPECT_FALSE(JsonBool(o, QStringLiteral("missing")));
}

TEST(UrlsTest, TheEndpointTableFollowsTheSyncBase)
{
    // SetSyncBaseUrl changes state shared by the whole process, so the old base is saved first.
    // EXPECT failures do not return early, so the restore at the end still runs.
    const QString saved = SyncBaseUrl();
    SetSyncBaseUrl(QStringLiteral("http://test.host:81/"));
    TSyncUrls t;
    InitializeSyncUrls(t);
    EXPECT_EQ(t.BaseUrl, QStringLiteral("http://test.host:81/v1.2/"));
    EXPECT_EQ(t.CreateNoteUrl, QStringLiteral("http://test.host:81/v1.2/note"));
    // Deleting and updating an attachment use the same format string.
    EXPECT_EQ(t.DeleteAttachmentUrlFormat, t.UpdateAttachmentUrlFormat);
    // Formats keep a %s placeholder for FormatIdUrl to fill with an encoded id.
    EXPECT_EQ(t.ReadNoteListUrlFormat, QStringLiteral("http://test.host:81/v1.2/notes/%s"));
    EXPECT_EQ(t.AccountAuthenticate, QStringLiteral("http://test.host:81/v1.2/account/pcauthenticate"));
    EXPECT_EQ(t.AccountActivate, QStringLiteral("http://test.host:81/v1.2/account/activate"));
    EXPECT_EQ(t.AccountInfo, QStringLiteral("http://test.host:81/v1.2/account/metadata"));
    EXPECT_EQ(t.ListAllMetadata, QStringLiteral("http://test.host:81/v1.2/metadata-and-note-categories"));
    EXPECT_EQ(t.UpdateCategoryUrlFormat, QStringLiteral("http://test.host:81/v1.2/note-category/%s"));
    EXPECT_EQ(t.CreateAttachmentUrl, QStringLiteral("http://test.host:81/v1.2/note-attachment"));
    SetSyncBaseUrl(saved);
}

TEST(UrlsTest, TheDefaultsUseHttps)
{
    ResetServiceUrls();
    for (const QString& u : {SyncBaseUrl(), FileServiceUrlPrefix(), UpdateServiceUrl(), WebSiteUrl(), StatisticsServiceUrl()})
        EXPECT_TRUE(u.startsWith(QLatin1String("https://"))) << u.toStdString();
}

TEST(UrlsTest, FileServiceAddressesAreRecognisedByTheirPrefix)
{
    const QString saved = FileServiceUrlPrefix();
    SetFileServiceUrlPrefix(QStringLiteral("http://files.example"));
    // Matching ignores case and allows a port after the host. The prefix must also end at the
    // host's end: a longer host name that merely starts with the prefix text is rejected.
    EXPECT_TRUE(TUrls::IsFileServiceUrl(QStringLiteral("HTTP://FILES.EXAMPLE/a/b.png")));
    EXPECT_FALSE(TUrls::IsFileServiceUrl(QStringLiteral("http://other.example/a/b.png")));
    EXPECT_FALSE(TUrls::IsFileServiceUrl(QStringLiteral("http://files.example.evil.org/a.png")));
    EXPECT_TRUE(TUrls::IsFileServiceUrl(QStringLiteral("http://files.example:8080/a.png")));
    SetFileServiceUrlPrefix(saved);
}

TEST(UrlsTest, RemoteIdsArePercentEncodedInPaths)
{
    // The id is encoded as a single path segment: '/', space, '?' and '#' become %2F, %20, %3F and
    // %23. So "../a b/c?d#e" stays inside the note path and adds no query or fragment. Letters,
    // digits and '-', '_', '.', '~' are left as they are.
    EXPECT_EQ(TUrls::FormatIdUrl(QStringLiteral("http://h/v1.2/note/%s"), QStringLiteral("../a b/c?d#e")),
              QStringLiteral("http://h/v1.2/note/..%2Fa%20b%2Fc%3Fd%23e"));
    EXPECT_EQ(TUrls::FormatIdUrl(QStringLiteral("http://h/v1.2/note/%s"), QStringLiteral("Ab-1_2.3~")),
              QStringLiteral("http://h/v1.2/note/Ab-1_2.3~"));
    const QString web = WebSiteUrl();
    // Note ids are encoded the same way after "#/n/", so "n/1" becomes "n%2F1". "u1" and "c1" have
    // nothing to encode.
    EXPECT_EQ(TUrls::GetPublicNoteUrl(QStringLiteral("u1"), QStringLiteral("n/1")), web + QStringLiteral("/u/u1#/n/n%2F1"));
    EXPECT_EQ(TUrls::GetPublicCategoryUrl(QStringLiteral("u1"), QStringLiteral("c1")), web + QStringLiteral("/u/u1#/c/c1"));
    // The version string goes into the query unchanged.
    EXPECT_EQ(TUrls::GetAutoUpdateUrl(QStringLiteral("5.0.1.2")),
              UpdateServiceUrl() + QStringLiteral("/ClientUpdate.ashx?ClientType=desktop&CurrentVersion=5.0.1.2"));
}

TEST(UrlsTest, OriginsCompareSchemeHostAndPort)
{
    EXPECT_TRUE(TUrls::SameOrigin(QStringLiteral("https://A.example/x"), QStringLiteral("https://a.example:443/y")));
    EXPECT_FALSE(TUrls::SameOrigin(QStringLiteral("https://a.example/"), QStringLiteral("http://a.example/")));
    EXPECT_FALSE(TUrls::SameOrigin(QStringLiteral("http://a.example:81/"), QStringLiteral("http://a.example/")));
    EXPECT_FALSE(TUrls::SameOrigin(QStringLiteral("http://a.example/"), QStringLiteral("http://a.example.org/")));
}
