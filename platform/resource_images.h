#pragma once
// Pictures bundled with the program (":/images/..."). The toolkit's own reader
// loads every image-format plugin it finds before it reads the first picture;
// with a decoder set here the bundled pictures are read without it.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace ResourceImages {

// A null image when the bytes are not a picture it reads.
using Decoder = QImage (*)(const QByteArray& bytes);

void SetDecoder(Decoder decoder);

// The picture at path, by the decoder when one is set and it reads it, else
// by the toolkit's reader; a null image when neither can.
QImage Read(const QString& path);
// The picture at path drawn for density n ("name@2x.png" beside "name.png"),
// the one at path where none is.
QImage Read(const QString& path, int density);

} // namespace ResourceImages
