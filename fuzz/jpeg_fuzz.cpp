// Feeds arbitrary bytes to the JPEG picture: header at load, then one decode at
// the viewer's own limits (memory for one picture, scans).
#include "display/jpeg_image.h"
#include "platform/exceptions.h"
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromData({data, size});
        jpeg.DecodeNow();
    } catch (const Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
