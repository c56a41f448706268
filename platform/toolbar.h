#pragma once
// Image lists and the flat toolbar with its buttons.
#include "platform/control.h"
#include <QImage>
#include <vector>

class TImageList : public TComponent {
public:
    int Width = 16;
    int Height = 16;
    // The images, cut from one horizontal strip of Width-wide cells.
    const std::vector<QImage>& Images() const { return images_; }
    QImage Image(int index) const;
    void SetStrip(const QImage& strip);
    bool SetProperty(const QString& name, const QJsonValue& value) override;
    void Loaded() override;
    // Cells n times the designed size, cut from the strip drawn for n.
    void SetDensity(int n) override;

private:
    std::vector<QImage> images_;
    QString stripPath_;
};

enum class TToolButtonStyle { tbsButton, tbsCheck, tbsDivider };

class TToolBar;

class TToolButton : public TControl {
    Q_OBJECT
public:
    explicit TToolButton(QWidget* parent = nullptr);
    QString Caption;
    int ImageIndex = -1;
    TToolButtonStyle Style = TToolButtonStyle::tbsButton;
    bool Down() const { return down_; }
    void SetDown(bool v);
    bool Hot() const { return hot_; }
    bool SetProperty(const QString& name, const QJsonValue& value) override;
    // Caption with the "&" marker removed.
    QString PlainCaption() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    TToolBar* toolBar() const;
    bool down_ = false;
    bool hot_ = false;
    bool pressed_ = false;
};

class TToolBar : public TWinControl {
    Q_OBJECT
public:
    explicit TToolBar(QWidget* parent = nullptr);
    int ButtonHeight = 22;
    int ButtonWidth = 23;
    bool ShowCaptions = false;
    bool AutoSize = false;
    TImageList* Images = nullptr;
    TImageList* HotImages = nullptr;

    // The shared width of the buttons: ButtonWidth or the widest caption's need.
    int ButtonItemWidth() const;
    // The shared height of the items: ButtonHeight, or more where a caption
    // in a larger font would not fit below its image.
    int ButtonItemHeight() const;
    // Places the items in one row from the left edge.
    void LayoutItems();

    bool SetProperty(const QString& name, const QJsonValue& value) override;
    void ResolveReferences(const std::function<TComponent*(const QString&)>& find) override;
    void Loaded() override { LayoutItems(); }
    void ChildBoundsChanged(TControl* child) override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString imagesName_, hotImagesName_;
    bool laying_ = false;
};
