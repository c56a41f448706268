// Feeds arbitrary bytes to the JPEG picture: header at load, then the decode
// at the viewer's own limits (memory for one picture, scans), three ways: in
// one band, in several, and in several left between rows and taken over by
// another picture. The bands and the takeover are speed-ups: all three must
// give the same bitmap, colour table and failure, or the input is kept.
#include "display/jpeg_image.h"
#include "platform/exceptions.h"
#include <QImage>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

struct Outcome {
    QImage bitmap;
    QString failure;
};

// yieldAfter < 0: never left between rows.
Outcome Decode(const uint8_t* data, size_t size, int bands, int yieldAfter)
{
    Outcome o;
    TJPEGImage jpeg;
    TJPEGImage taker;
    const TJPEGImage* holder = &jpeg;
    try {
        jpeg.LoadFromData({data, size});
        jpeg.SetBands(bands);
        int asked = 0;
        const std::function<bool()> yielding = [&] { return asked++ == yieldAfter; };
        if (!jpeg.DecodeNow({}, yieldAfter < 0 ? std::function<bool()>() : yielding)) {
            taker.LoadFromData({data, size});
            taker.SetBands(bands);
            holder = &taker;
            taker.TakeOver(jpeg);
        }
    } catch (const Exception& e) {
        o.failure = e.Message;
    } catch (const std::bad_alloc&) {
        o.failure = "bad_alloc";
    }
    o.bitmap = holder->Bitmap();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Outcome one = Decode(data, size, 1, -1);
    const Outcome bands = Decode(data, size, 3, -1);
    const Outcome taken = Decode(data, size, 3, int(size % 7));
    // Out of memory depends on what else is held; it proves nothing here.
    for (const Outcome* o : {&one, &bands, &taken})
        if (o->failure == "bad_alloc") return 0;
    for (const Outcome* o : {&bands, &taken})
        if (o->failure != one.failure || o->bitmap != one.bitmap) std::abort();
    return 0;
}
