// Writes the two bundled metafile samples, a Windows and an enhanced metafile
// of the same small drawing (shapes and text), with libUEMF's record builders.
//   make-metafile-samples <folder>   writes <folder>/drawing.wmf and drawing.emf
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <uemf.h>
#include <uemf_utf.h>
#include <uwmf.h>

namespace {

// Turns a library return code into a success flag: zero passes silently, anything else is printed
// with the step's name. The writers use it to stop when a start call fails and to get their final
// result.
bool Check(int rc, const char* what)
{
    if (rc) std::fprintf(stderr, "make-metafile-samples: %s failed (%d)\n", what, rc);
    return rc == 0;
}

// The drawing is 400 x 300 logical units; one unit is 0.1 mm.
constexpr int W = 400, H = 300;

// Builds the drawing as a sequence of records in playback order: header, modes, then each object
// created and selected before the shape that uses it, and the end record last. The final argument
// 1 of emf_append hands the freshly built record over to be freed, so the nested builder calls
// need no cleanup here.
bool WriteEmf(const std::string& path)
{
    EMFTRACK* et = nullptr;
    EMFHANDLES* eht = nullptr;
    // The two numbers are the record buffer's first size in bytes and the step by which it grows.
    if (!Check(emf_start(path.c_str(), 1000000, 250000, &et), "emf_start")) return false;
    if (!Check(emf_htable_create(128, 128, &eht), "emf_htable_create")) return false;

    // Reference device: 10 pixels per mm, so one logical unit (0.1 mm) is one pixel.
    const U_RECTL bounds = rectl_set(pointl_set(0, 0), pointl_set(W - 1, H - 1));
    // The frame is in 0.01 mm, so 400 units of 0.1 mm become 4000, or 40 mm. The bounds are in
    // pixels and include their last row and column, hence the W - 1 and H - 1.
    const U_RECTL frame = rectl_set(pointl_set(0, 0), pointl_set(W * 10, H * 10));
    size_t descLen = 0;
    // The explicit length carries the conversion past the embedded NUL: 8 bytes for the first
    // string, 15 for the second, and 1 for the literal's own terminator make 24.
    uint16_t* desc = U_Utf8ToUtf16le("Zorvant\0Sample drawing\0", 24, &descLen);
    emf_append((PU_ENHMETARECORD)U_EMRHEADER_set(bounds, frame, nullptr, uint32_t(descLen), desc, sizel_set(2100, 2970),
                                                 sizel_set(210, 297), 0),
               et, 1);
    std::free(desc);
    emf_append((PU_ENHMETARECORD)U_EMRSETMAPMODE_set(U_MM_TEXT), et, 1);
    emf_append((PU_ENHMETARECORD)U_EMRSETBKMODE_set(U_TRANSPARENT), et, 1);

    // Each create builder fills in its handle, and selecting needs that value, so creation must
    // come first.
    uint32_t pen = 0, brush = 0, brush2 = 0, font = 0;
    emf_append((PU_ENHMETARECORD)createpen_set(&pen, eht, logpen_set(U_PS_SOLID, point_set(3, 3), U_RGB(20, 40, 160))),
               et, 1);
    emf_append((PU_ENHMETARECORD)selectobject_set(pen, eht), et, 1);
    emf_append(
        (PU_ENHMETARECORD)createbrushindirect_set(&brush, eht, logbrush_set(U_BS_SOLID, U_RGB(190, 220, 240), 0)), et,
        1);
    emf_append((PU_ENHMETARECORD)selectobject_set(brush, eht), et, 1);
    emf_append((PU_ENHMETARECORD)U_EMRRECTANGLE_set(rectl_set(pointl_set(20, 20), pointl_set(180, 120))), et, 1);
    emf_append((PU_ENHMETARECORD)createbrushindirect_set(&brush2, eht, logbrush_set(U_BS_SOLID, U_RGB(230, 80, 60), 0)),
               et, 1);
    // Stays selected for the triangle too, so the ellipse and the triangle share this fill. The
    // pen selected earlier outlines all three shapes.
    emf_append((PU_ENHMETARECORD)selectobject_set(brush2, eht), et, 1);
    emf_append((PU_ENHMETARECORD)U_EMRELLIPSE_set(rectl_set(pointl_set(220, 20), pointl_set(380, 140))), et, 1);
    const U_POINT16 tri[3] = {point16_set(60, 270), point16_set(200, 160), point16_set(340, 270)};
    // The rectangle is the box around the three points: x from 60 to 340, y from 160 to 270.
    emf_append((PU_ENHMETARECORD)U_EMRPOLYGON16_set(rectl_set(pointl_set(60, 160), pointl_set(340, 270)), 3, tri), et,
               1);

    uint16_t* face = U_Utf8ToUtf16le("Arial", 0, nullptr);
    // A negative height asks for the character height without internal leading, here 28 units or
    // 2.8 mm; a positive one would mean the whole cell.
    U_LOGFONT lf = logfont_set(-28, 0, 0, 0, U_FW_BOLD, 0, 0, 0, U_ANSI_CHARSET, U_OUT_DEFAULT_PRECIS,
                               U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_DEFAULT_PITCH | U_FF_SWISS, face);
    std::free(face);
    // Zeroed memory leaves the full name, style and PANOSE fields empty, so only the plain font
    // description says anything.
    char* elfw = (char*)std::calloc(1, sizeof(U_LOGFONT_PANOSE));
    U_LOGFONT_PANOSE* lfp = (U_LOGFONT_PANOSE*)elfw;
    lfp->elfLogFont = lf;
    emf_append((PU_ENHMETARECORD)extcreatefontindirectw_set(&font, eht, nullptr, elfw), et, 1);
    std::free(elfw);
    emf_append((PU_ENHMETARECORD)selectobject_set(font, eht), et, 1);
    emf_append((PU_ENHMETARECORD)U_EMRSETTEXTCOLOR_set(U_RGB(0, 0, 0)), et, 1);
    // Makes the text point the middle of the baseline: x = 200 is half of W. The advances add up
    // to 103, so the word runs from about 148 to 252, inside the triangle.
    emf_append((PU_ENHMETARECORD)U_EMRSETTEXTALIGN_set(U_TA_BASELINE | U_TA_CENTER), et, 1);
    size_t textLen = 0;
    // Length 0 converts up to the terminator. The count that comes back leaves the terminator out,
    // giving 7, which must match the number of advances in dx.
    uint16_t* text = U_Utf8ToUtf16le("Zorvant", 0, &textLen);
    // Advances of bold Arial at 28 units, one per character.
    uint32_t dx[7] = {17, 17, 11, 16, 16, 17, 9};
    char* emrtext = emrtext_set(pointl_set(200, 230), uint32_t(textLen), 2, text, U_ETO_NONE, U_RCL_DEF, dx);
    emf_append((PU_ENHMETARECORD)U_EMREXTTEXTOUTW_set(U_RCL_DEF, U_GM_COMPATIBLE, 1.0f, 1.0f, (PU_EMRTEXT)emrtext), et,
               1);
    std::free(emrtext);
    std::free(text);

    emf_append((PU_ENHMETARECORD)U_EMREOF_set(0, nullptr, et), et, 1);
    // Completes the header's totals and writes the file, so it needs both the records and the
    // handle table; they are freed only afterwards, whatever the result.
    const bool ok = Check(emf_finish(et, eht), "emf_finish");
    emf_free(&et);
    emf_htable_free(&eht);
    return ok;
}

// Repeats the steps of WriteEmf with 16-bit coordinates. Shapes carry no bounding boxes here, and
// the text no advances.
bool WriteWmf(const std::string& path)
{
    WMFTRACK* wt = nullptr;
    WMFHANDLES* wht = nullptr;
    if (!Check(wmf_start(path.c_str(), 1000000, 250000, &wt), "wmf_start")) return false;
    if (!Check(wmf_htable_create(128, 128, &wht), "wmf_htable_create")) return false;

    // 254 units per inch: one unit is 0.1 mm, as in the enhanced sample.
    U_PAIRF* size = U_PAIRF_set(W / 254.0f, H / 254.0f);
    // The size is in inches: 400 / 254 is about 1.57, which at 254 units per inch gives 400 units
    // again.
    wmf_header_append((U_METARECORD*)U_WMRHEADER_set(size, 254), wt, 1);
    std::free(size);
    wmf_append((U_METARECORD*)U_WMRSETWINDOWORG_set(point16_set(0, 0)), wt, 1);
    wmf_append((U_METARECORD*)U_WMRSETWINDOWEXT_set(point16_set(W, H)), wt, 1);
    // Lets a player stretch the 400 x 300 window over whatever area it draws to, each axis on its
    // own.
    wmf_append((U_METARECORD*)U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC), wt, 1);
    wmf_append((U_METARECORD*)U_WMRSETBKMODE_set(U_TRANSPARENT), wt, 1);

    uint32_t pen = 0, brush = 0, brush2 = 0, font = 0;
    wmf_append((U_METARECORD*)wcreatepenindirect_set(&pen, wht, U_PEN_set(U_PS_SOLID, 3, U_RGB(20, 40, 160))), wt, 1);
    wmf_append((U_METARECORD*)wselectobject_set(pen, wht), wt, 1);
    wmf_append(
        (U_METARECORD*)wcreatebrushindirect_set(&brush, wht, U_WLOGBRUSH_set(U_BS_SOLID, U_RGB(190, 220, 240), 0)), wt,
        1);
    wmf_append((U_METARECORD*)wselectobject_set(brush, wht), wt, 1);
    wmf_append((U_METARECORD*)U_WMRRECTANGLE_set(U_RECT16_set(point16_set(20, 20), point16_set(180, 120))), wt, 1);
    wmf_append(
        (U_METARECORD*)wcreatebrushindirect_set(&brush2, wht, U_WLOGBRUSH_set(U_BS_SOLID, U_RGB(230, 80, 60), 0)), wt,
        1);
    wmf_append((U_METARECORD*)wselectobject_set(brush2, wht), wt, 1);
    wmf_append((U_METARECORD*)U_WMRELLIPSE_set(U_RECT16_set(point16_set(220, 20), point16_set(380, 140))), wt, 1);
    const U_POINT16 tri[3] = {point16_set(60, 270), point16_set(200, 160), point16_set(340, 270)};
    wmf_append((U_METARECORD*)U_WMRPOLYGON_set(3, tri), wt, 1);

    char faceName[] = "Arial";
    U_FONT* uf = U_FONT_set(-28, 0, 0, 0, U_FW_BOLD, 0, 0, 0, U_ANSI_CHARSET, U_OUT_DEFAULT_PRECIS,
                            U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_DEFAULT_PITCH | U_FF_SWISS, faceName);
    wmf_append((U_METARECORD*)wcreatefontindirect_set(&font, wht, uf), wt, 1);
    std::free(uf);
    wmf_append((U_METARECORD*)wselectobject_set(font, wht), wt, 1);
    wmf_append((U_METARECORD*)U_WMRSETTEXTCOLOR_set(U_RGB(0, 0, 0)), wt, 1);
    wmf_append((U_METARECORD*)U_WMRSETTEXTALIGN_set(U_TA_BASELINE | U_TA_CENTER), wt, 1);
    char text[] = "Zorvant";
    // Without advances the player spaces the letters by its own font's widths, so the word may
    // come out slightly wider or narrower than in the enhanced sample.
    wmf_append((U_METARECORD*)U_WMRTEXTOUT_set(point16_set(200, 230), text), wt, 1);

    wmf_append((U_METARECORD*)U_WMREOF_set(), wt, 1);
    const bool ok = Check(wmf_finish(wt), "wmf_finish");
    wmf_free(&wt);
    wmf_htable_free(&wht);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-metafile-samples <folder>\n");
        return 64;
    }
    const std::string folder = argv[1];
    // The enhanced file is attempted only once the Windows one has succeeded, so a failure can
    // leave the folder with just one of the samples.
    const bool ok = WriteWmf(folder + "/drawing.wmf") && WriteEmf(folder + "/drawing.emf");
    return ok ? 0 : 1;
}
