// The floor under our start-up time: the least a Qt Widgets program does to
// show the first picture of its current directory (open, decode with Qt's own
// reader, one maximised window, one paint). No layout, no lists.
// With --full-screen the window covers the screen as ours does; maximised
// without a window manager it keeps a default size of its own.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace {

class PictureWindow : public QWidget {
public:
    explicit PictureWindow(QImage image) : image_(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.drawImage(0, 0, image_);
    }

private:
    QImage image_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList names =
        QDir::current().entryList({"*.jpg", "*.bmp", "*.wmf", "*.emf", "*.ico"}, QDir::Files, QDir::Name);
    PictureWindow window(names.isEmpty() ? QImage() : QImage(names.first()));
    if (app.arguments().contains("--full-screen")) {
        window.setGeometry(app.primaryScreen()->geometry());
        window.show();
    } else {
        window.showMaximized();
    }
    return app.exec();
}
