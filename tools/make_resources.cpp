// Draws the program's own pictures: toolbar image lists, logo, grip and the
// application icon, and the icon again for the desktop's icon theme
// (OUTPUT_FOLDER/hicolor). The chrome's pictures are drawn again at 2 and 3
// times the size for denser screens ("name@2x.png"), each from its drawing
// rather than stretched. Run: make-resources OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

const QColor kPanel(185, 202, 147);

QImage Blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// The drawings are made on the 1x grid; at n they are drawn n times as large.
void AtDensity(QPainter& p, int n)
{
    if (n > 1) p.scale(n, n);
}

void Arrow(QPainter& p, QRect cell, bool left, const QColor& fill)
{
    const int cx = cell.center().x(), cy = cell.center().y();
    const int d = left ? -1 : 1;
    QPainterPath path;
    path.moveTo(cx + d * 9, cy);
    path.lineTo(cx + d * 1, cy - 8);
    path.lineTo(cx + d * 1, cy - 4);
    path.lineTo(cx - d * 9, cy - 4);
    path.lineTo(cx - d * 9, cy + 4);
    path.lineTo(cx + d * 1, cy + 4);
    path.lineTo(cx + d * 1, cy + 8);
    path.closeSubpath();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(fill);
    p.drawPath(path);
}

void ExitButton(QPainter& p, QRect cell, const QColor& fill)
{
    const QRect c(cell.center().x() - 8, cell.center().y() - 8, 17, 17);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(fill);
    p.drawEllipse(c);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(c.left() + 5, c.top() + 5, c.right() - 5, c.bottom() - 5);
    p.drawLine(c.right() - 5, c.top() + 5, c.left() + 5, c.bottom() - 5);
}

void Page(QPainter& p, QRect cell, const QColor& paper, const QColor& arrows)
{
    const QRect page(cell.center().x() - 6, cell.top() + 1, 13, 18);
    p.setPen(Qt::black);
    p.setBrush(paper);
    p.drawRect(page);
    p.setPen(QPen(arrows, 2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(page.adjusted(2, 4, -2, -4), 30 * 16, 150 * 16);
    p.drawArc(page.adjusted(2, 4, -2, -4), 210 * 16, 150 * 16);
}

void Folder(QPainter& p, QRect cell, const QColor& folder, const QColor& papers)
{
    const int x = cell.center().x() - 11, y = cell.top() + 3;
    p.setPen(Qt::black);
    p.setBrush(papers);
    p.drawRect(x + 5, y, 12, 10);
    p.setBrush(folder);
    QPolygon open;
    open << QPoint(x, y + 5) << QPoint(x + 17, y + 5) << QPoint(x + 22, y + 15) << QPoint(x + 4, y + 15);
    p.drawPolygon(open);
}

QImage Navigator(bool hot, int n)
{
    QImage strip = Blank(150 * n, 20 * n);
    QPainter p(&strip);
    AtDensity(p, n);
    p.setRenderHint(QPainter::Antialiasing);
    auto cell = [](int i) { return QRect(i * 30, 0, 30, 20); };
    const QColor arrow = hot ? QColor(0, 255, 255) : QColor(Qt::white);
    Arrow(p, cell(0), true, arrow);
    Arrow(p, cell(1), false, arrow);
    ExitButton(p, cell(2), hot ? QColor(255, 0, 0) : QColor(139, 0, 0));
    Page(p, cell(3), hot ? QColor(255, 255, 0) : QColor(Qt::white), hot ? QColor(0, 160, 0) : QColor(128, 128, 128));
    Folder(p, cell(4), hot ? QColor(255, 215, 0) : QColor(160, 160, 160),
           hot ? QColor(70, 110, 255) : QColor(Qt::white));
    return strip;
}

QImage Links(bool hot, int n)
{
    QImage strip = Blank(80 * n, 16 * n);
    QPainter p(&strip);
    AtDensity(p, n);
    for (int i = 0; i < 5; ++i) {
        const int x = i * 16;
        p.setPen(Qt::black);
        p.setBrush(hot ? QColor(255, 255, 0) : QColor(Qt::white));
        p.drawRect(x + 2, 0, 11, 15);
        // A building front: a block with windows.
        p.fillRect(x + 4, 4, 7, 9, hot ? QColor(0, 128, 128) : QColor(Qt::black));
        for (int wy = 5; wy < 12; wy += 3) {
            p.fillRect(x + 5, wy, 1, 1, Qt::white);
            p.fillRect(x + 8, wy, 1, 1, Qt::white);
        }
    }
    return strip;
}

QImage Logo(int n)
{
    QImage img(235 * n, 49 * n, QImage::Format_RGB32);
    img.fill(QColor(176, 196, 138));
    QPainter p(&img);
    AtDensity(p, n);
    p.setRenderHint(QPainter::Antialiasing);
    QFont big("DejaVu Sans", 1, QFont::Bold);
    big.setPixelSize(24);
    p.setFont(big);
    // Embossed: a light copy up-left, a dark copy down-right, the face between.
    // Kept to the left: on small screens the layout cuts the logo's right part off.
    const QRect banner(8, 1, 227, 28);
    p.setPen(QColor(235, 245, 215));
    p.drawText(banner.translated(-1, -1), Qt::AlignLeft | Qt::AlignVCenter, "Zorvant");
    p.setPen(QColor(90, 105, 60));
    p.drawText(banner.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, "Zorvant");
    p.setPen(QColor(150, 170, 110));
    p.drawText(banner, Qt::AlignLeft | Qt::AlignVCenter, "Zorvant");
    QFont small("DejaVu Sans");
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(QColor(60, 75, 40));
    // The holder cuts the bottom rows off: the credit line ends above them.
    p.drawText(QRect(9, 28, 226, 13), Qt::AlignLeft | Qt::AlignVCenter, "picture viewer by the Zorvant team");
    return img;
}

QImage Grip(int n)
{
    QImage img(193 * n, 10 * n, QImage::Format_RGB32);
    img.fill(kPanel);
    QPainter p(&img);
    AtDensity(p, n);
    for (int row : {3, 6}) {
        p.setPen(Qt::white);
        p.drawLine(40, row - 1, 152, row - 1);
        p.setPen(QColor(160, 160, 160));
        p.drawLine(40, row, 152, row);
        p.setPen(QColor(96, 96, 96));
        p.drawLine(41, row + 1, 153, row + 1);
    }
    return img;
}

// The application icon's drawing, on a 32 x 32 grid: a magnifying glass over a
// diagonal film strip with coloured frames.
void IconDrawing(QPainter& p)
{
    p.save();
    p.translate(16, 16);
    p.rotate(-35);
    p.fillRect(-17, -6, 34, 12, Qt::black);
    const QColor frames[] = {Qt::red, Qt::yellow, Qt::green, Qt::blue};
    for (int i = 0; i < 4; ++i) p.fillRect(-15 + i * 8, -4, 6, 8, frames[i]);
    p.restore();
    p.setPen(QPen(QColor(64, 64, 64), 3));
    p.drawLine(20, 20, 29, 29);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(200, 230, 255, 140));
    p.drawEllipse(QPoint(14, 14), 8, 8);
}

QImage IconAt(int size)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    IconDrawing(p);
    return img;
}

// The window's icon: 32 x 32 in 16 colours.
QImage AppIcon()
{
    return IconAt(32)
        .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
        .convertToFormat(QImage::Format_ARGB32);
}

// The same drawing for the desktop's icon theme, in full colour at its usual sizes.
bool WriteThemeIcons(const QString& out)
{
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(folder) || !IconAt(size).save(folder + "/org.example.Zorvant.png", "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(folder));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-resources OUTPUT_FOLDER\n");
        return 64;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    std::vector<std::pair<QString, QImage>> files = {{"icon.png", AppIcon()}};
    for (int n : {1, 2, 3}) {
        const QString at = n == 1 ? QString() : QStringLiteral("@%1x").arg(n);
        files.emplace_back("navigator" + at + ".png", Navigator(false, n));
        files.emplace_back("navigator_hot" + at + ".png", Navigator(true, n));
        files.emplace_back("links" + at + ".png", Links(false, n));
        files.emplace_back("links_hot" + at + ".png", Links(true, n));
        files.emplace_back("logo" + at + ".png", Logo(n));
        files.emplace_back("grip" + at + ".png", Grip(n));
    }
    for (const auto& [name, image] : files)
        if (!image.save(out + "/" + name, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
    return WriteThemeIcons(out) ? 0 : 1;
}
