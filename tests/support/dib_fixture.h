#pragma once
// Small DIBs and bitmap files made field by field, for the readers' tests.
#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <utility>

namespace testing_support {

inline void Put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
inline void Put32(QByteArray& b, qint64 v)
{
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

// A DIB: its header (40 bytes, or the 12-byte core one), then `tables`
// (colours, palette indices or masks), then `pixels`.
struct DibFixture {
    int headerSize = 40;
    qint64 width = 1, height = 1;
    int bitCount = 24;
    int compression = 0;
    int planes = 1;
    quint32 colorsUsed = 0;
    quint32 imageSize = 0;
    QByteArray tables, pixels;

    DibFixture& Size(qint64 w, qint64 h)
    {
        width = w;
        height = h;
        return *this;
    }
    DibFixture& Bits(int bits, int comp = 0)
    {
        bitCount = bits;
        compression = comp;
        return *this;
    }
    DibFixture& Core()
    {
        headerSize = 12;
        return *this;
    }
    DibFixture& Planes(int p)
    {
        planes = p;
        return *this;
    }
    DibFixture& Used(quint32 n)
    {
        colorsUsed = n;
        return *this;
    }
    DibFixture& ImageSize(quint32 n)
    {
        imageSize = n;
        return *this;
    }
    DibFixture& Tables(QByteArray t)
    {
        tables = std::move(t);
        return *this;
    }
    DibFixture& Px(QByteArray p)
    {
        pixels = std::move(p);
        return *this;
    }

    // The header and the tables.
    QByteArray Info() const
    {
        QByteArray b;
        Put32(b, headerSize);
        if (headerSize == 12) {
            Put16(b, int(width));
            Put16(b, int(height));
            Put16(b, planes);
            Put16(b, bitCount);
        } else {
            Put32(b, width);
            Put32(b, height);
            Put16(b, planes);
            Put16(b, bitCount);
            Put32(b, compression);
            Put32(b, imageSize);
            Put32(b, 2835);
            Put32(b, 2835);
            Put32(b, colorsUsed);
            Put32(b, 0);
        }
        return b + tables;
    }
    // As a metafile record or an icon holds it: the pixels right after the tables.
    QByteArray Packed() const { return Info() + pixels; }
    // A bitmap file whose file header points past the tables.
    QByteArray File() const
    {
        QByteArray b("BM");
        Put32(b, 14 + Packed().size());
        Put32(b, 0);
        Put32(b, 14 + Info().size());
        return b + Packed();
    }
};

} // namespace testing_support
