#include "display/picture.h"
#include "platform/exceptions.h"
#include "tests/support/test_support.h"
#include <gtest/gtest.h>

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
    try {
        pic.LoadFromFile(dir.Path("gone.bmp"));
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file " + dir.Path("gone.bmp"));
    }
    EXPECT_EQ(pic.Graphic(), nullptr);
}
