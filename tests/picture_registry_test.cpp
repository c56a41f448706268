/*
 * Checks how a picture file's type is chosen and how a failed load is reported. A path gives the
 * text after its last dot, the registry looks that text up in lower case, and TPicture loads the
 * file as the kind found. With TTypeFrom::ExtensionOrContent, an extension the registry lacks
 * gives way to what the first bytes show. Failures are told apart by exception type and exact
 * message.
 */
#include "codecs/picture_signature.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "tests/support/test_support.h"
#include <gtest/gtest.h>

// The dot must lie in the last part of the path, so /a/b.c/name gives an empty text. Case is kept:
// JPG stays JPG.
TEST(FileExtension, TakesTextAfterLastDotOfTheName)
{
    struct Row {
        const char* path;
        const char* ext;
    } rows[] = {
        {"/a/b/PHOTO.JPG", "JPG"}, {"/a/b.c/name", ""}, {"/a/x.tar.bmp", "bmp"}, {"", ""},
        {"/a/trailing.", ""},      {"noext", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(FileExtension(r.path), QString(r.ext)) << r.path;
}

TEST(Registry, FindsEveryRowIgnoringNothingButCaseLowered)
{
    const auto& reg = TFileFormatsList::Instance();
    // The count is exact, so a format added to the registry needs a change here as well as in the
    // loop below.
    ASSERT_EQ(reg.Rows().size(), 6u);
    for (const char* ext : {"wmf", "emf", "ico", "bmp", "jpeg", "jpg"}) EXPECT_NE(reg.Find(ext), nullptr);
    EXPECT_EQ(reg.Find("JPG"), nullptr); // callers lower the case
    EXPECT_EQ(reg.Find("png"), nullptr);
}

TEST(Picture, UnknownExtensionRaisesInvalidGraphicAndKeepsThePicture)
{
    testing_support::EnsureApplication();
    testing_support::TempDir dir;
    TPicture pic;
    try {
        pic.LoadFromFile(dir.Write("x.png", "data"));
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message, "Unknown picture file extension (.png)");
    }
    // The extension bmp is known, so this load gets as far as opening the file and fails there.
    // Both loads use the same pic, so the null check at the end covers both failures.
    try {
        pic.LoadFromFile(dir.Path("gone.bmp"));
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file " + dir.Path("gone.bmp"));
    }
    EXPECT_EQ(pic.Graphic(), nullptr);
}

TEST(PictureSignature, TellsEachKindByItsOwnFirstBytes)
{
    // The shortest head accepted here: a 1 in the first byte and the mark at bytes 40 to 43. The
    // row cut to 43 bytes loses the mark's last letter and must not match.
    QByteArray emf(44, '\0');
    emf[0] = 1;
    emf.replace(40, 4, " EMF");
    struct Row {
        const char* what;
        // Heads with zero bytes inside state their length, because a QByteArray made from a bare
        // literal ends at the first zero. The bitmap row therefore holds three bytes.
        QByteArray head;
        const char* ext;
    } rows[] = {
        {"JPEG", QByteArray("\xFF\xD8\xFF\xE0", 4), "jpg"},
        {"bitmap", "BM\x36\x00", "bmp"},
        {"enhanced metafile", emf, "emf"},
        {"enhanced metafile cut short", emf.left(43), ""},
        {"placeable metafile", QByteArray("\xD7\xCD\xC6\x9A\0\0", 6), "wmf"},
        {"icon", QByteArray("\0\0\1\0\1\0", 6), "ico"},
        {"cursor", QByteArray("\0\0\2\0\1\0", 6), ""},
        {"JPEG start alone", QByteArray("\xFF\xD8", 2), ""},
        {"text", "just some text", ""},
        {"PNG", "\x89PNG\r\n\x1A\n", ""},
        {"empty", QByteArray(), ""},
    };
    for (const Row& r : rows) {
        const auto* data = reinterpret_cast<const uint8_t*>(r.head.constData());
        EXPECT_EQ(picture_signature::Extension({data, size_t(r.head.size())}), QString(r.ext)) << r.what;
    }
}

// A file the user names goes by its content when its extension says nothing the
// registry knows; one the registry knows loads as its extension says, as a
// listed one does.
TEST(Picture, ANamedFileOfAnUnknownExtensionLoadsAsItsContentShows)
{
    testing_support::EnsureApplication();
    testing_support::TempDir dir;
    const QByteArray jpeg = testing_support::SolidPicture(14, 8, Qt::red, "JPG");
    const QByteArray bmp = testing_support::SolidPicture(15, 9, Qt::red, "BMP");
    // A bitmap's signature, and a plane count no bitmap has.
    QByteArray twoPlanes = bmp;
    // The file header takes 14 bytes and the plane count lies 12 bytes into the header after it,
    // so 26 is its low byte.
    twoPlanes[26] = 2;
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* type; // PictureTypeExtension
        QSize size;       // loaded; or
        // Empty when the load must succeed.
        QString failure;  // the load's message
    } rows[] = {
        {"photo.jfif", jpeg, "jpg", {14, 8}, {}},
        {"photo.JPE", jpeg, "jpg", {14, 8}, {}},
        {"photo", jpeg, "jpg", {14, 8}, {}},
        {"picture.dib", bmp, "bmp", {15, 9}, {}},
        {"picture.bmp", bmp, "bmp", {15, 9}, {}},
        {"notes.txt", "just some text", "", {}, SNoPictureSignature},
        {"empty", "", "", {}, SNoPictureSignature},
        {"planes.jfif", twoPlanes, "bmp", {}, "Bitmap image is not valid"},
        {"photo.bmp", jpeg, "bmp", {}, "Bitmap image is not valid"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = dir.Write(r.name, r.bytes);
        EXPECT_EQ(PictureTypeExtension(path), QString(r.type));
        TPicture pic;
        QString failure;
        try {
            pic.LoadFromFile(path, TTypeFrom::ExtensionOrContent);
        } catch (const Exception& e) {
            failure = e.Message;
        }
        EXPECT_EQ(failure, r.failure);
        // A load that failed must leave the new picture at 0 by 0.
        EXPECT_EQ(QSize(pic.Width(), pic.Height()), r.failure.isEmpty() ? r.size : QSize(0, 0));
    }
    // A listed file keeps to its extension; one that cannot be read says so before anything else.
    EXPECT_THROW(TPicture().LoadFromFile(dir.Path("photo.jfif")), EInvalidGraphic);
    // With no bytes to judge by, the type is an empty text and not an exception; the load below is
    // what reports the missing file.
    EXPECT_EQ(PictureTypeExtension(dir.Path("gone.jfif")), QString());
    try {
        TPicture().LoadFromFile(dir.Path("gone.jfif"), TTypeFrom::ExtensionOrContent);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file " + dir.Path("gone.jfif"));
    }
}
