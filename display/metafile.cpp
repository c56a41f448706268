#include "display/metafile.h"
#include "platform/exceptions.h"

void TMetafile::LoadFromData(std::span<const uint8_t>)
{
    throw EInvalidGraphic("Metafile is not valid");
}

void TMetafile::Draw(QPainter&, const QRect&) {}
