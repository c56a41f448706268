#pragma once
// A top-level window whose client area holds the control tree.
#include "platform/control.h"
#include <map>
#include <vector>

class QScreen;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsToolWindow };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

class TForm : public TWinControl {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& c) { setWindowTitle(c); }
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    // Changing the style re-creates the window; a shown window is shown again.
    void SetBorderStyle(TFormBorderStyle style);
    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);
    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientSize(int w, int h) { SetBounds(Left(), Top(), w, h); }
    bool KeyPreview = false;
    // The resolution the layout was designed at, and the height of "0" in the
    // window's font there (0: not stated).
    int PixelsPerInch = 0;
    int TextHeight = 0;

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;

    // Shows the window: OnShow runs first, on the client size it has, then the
    // window takes its state (maximised covers the whole screen).
    void Show();
    // Closing the main window ends the program.
    void Close();
    // The screen changed its size or density, or another took its place: a
    // shown maximised window covers the new screen. A form that places
    // controls by the screen's size places them again first.
    virtual void ScreenChanged();
    // Gives the keyboard focus to the first tab stop in focus order that takes it.
    void FocusFirstControl();
    // Windowed controls in focus order: depth first, by TabOrder.
    std::vector<TWinControl*> FocusOrder();

    bool SetProperty(const QString& name, const QJsonValue& value) override;
    bool SetEvent(const QString& name, const TEventHandler& handler) override;

    // Registers a component by its name (the layout reader does).
    void AddComponent(TComponent* component);
    TComponent* FindComponent(const QString& name) const;
    const std::vector<TComponent*>& Components() const { return components_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void watchScreen(QScreen* screen);
    void screenChanged();
    void applyWindowFlags();
    void placeOnScreen();
    void minimize();
    void prepareSurface();
    bool minimizedByUnmap_ = false;
    // The window's drawing memory last made ready for writing.
    const uchar* preparedBits_ = nullptr;
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TWindowState state_ = TWindowState::wsNormal;
    bool focusGiven_ = false;
    // Show was asked: a screen that comes or changes later shows it there.
    bool shown_ = false;
    std::vector<QMetaObject::Connection> screenWatch_;
    std::vector<TComponent*> components_;
    std::map<QString, TComponent*> byName_;
};
