#pragma once
// The application object: title, the main window, the message loop, and the
// default report of a failure that leaves an event handler.
#include "platform/exceptions.h"
#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <functional>

class QKeyEvent;
class TForm;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    // Writes what the toolkit reads from the environment (the window system,
    // the scaling, the session bus), which the constructor does otherwise.
    // Before any thread starts: the environment is not safe to write beside
    // a thread that reads it.
    static void PrepareToolkit();

    QString Title;
    TForm* MainForm() const { return mainForm_; }
    // The first form created becomes the main form; closing it ends the loop.
    void SetMainForm(TForm* form);
    int Run();

    // Reports the exception in flight as the default handler does, and tells
    // it on standard error (TellFailure).
    void HandleException(std::exception_ptr error);
    // The one line on standard error for a failure: "zorvant: PATH: CAUSE",
    // or "zorvant: CAUSE" for one about no file. Each failure is told once.
    static void TellFailure(const QString& path, const QString& cause);
    static void TellFailure(const Exception& e) { TellFailure(e.Path, e.CauseText()); }
    // The text a report shows for message.
    static QString ReportText(const QString& message);
    // Holds reports from now on until window has been painted once (or
    // HeldReportLimit ms have passed), then shows them in order: a box at
    // start-up comes over the drawn window, not over an empty screen.
    void HoldReportsUntilPainted(QWidget* window);
    static constexpr int HeldReportLimit = 10000;

    // Where reports go: a modal box by default; tests record them instead.
    using ReportSink = std::function<void(const QString& title, const QString& text)>;
    void SetReportSink(ReportSink sink) { sink_ = std::move(sink); }

    bool notify(QObject* receiver, QEvent* event) override;

    // Whether a held key is repeating: an auto-repeated press or release came
    // within the last KeyRepeatQuiet() ms, and since then no key has been newly
    // pressed, nor let go more than ReleaseGrace ms ago.
    bool KeysRepeating() const;
    // How long a repeat may go without a press before it counts as stopped:
    // the interval measured between its last presses (the X server's rate,
    // which the toolkit's reported rate need not be), with a margin for a
    // loaded machine; KeyRepeatWindow while no interval is known.
    uint32_t KeyRepeatQuiet() const;
    static constexpr uint32_t KeyRepeatWindow = 100;
    // The least margin over the measured interval.
    static constexpr uint32_t KeyRepeatMargin = 60;
    // Auto-repeated presses seen since the program started; a press is counted
    // before its handlers run.
    uint32_t RepeatPresses() const { return repeatPresses_; }
    // How long after a release (event time) a press of its key still makes
    // the pair a repeat; the release ends a repeat only when this has passed.
    static constexpr uint32_t ReleaseGrace = 30;

    // Runs fn as an event handler: whatever it raises is reported here.
    template <typename Fn> void Guard(Fn&& fn)
    {
        try {
            fn();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

signals:
    // The repeat stopped (a key let go, another pressed) or went quiet (no
    // repeated press for KeyRepeatQuiet() ms): whatever waited for it may go on.
    void KeysRepeatEnded();
    // An auto-repeated press has been handled.
    void KeyRepeatHandled();

private:
    void show(const QString& text);
    // Whether key is an auto-repeated press.
    bool trackKeyRepeat(const QKeyEvent* key);
    void measureRepeat(const QKeyEvent* key);
    void showHeld();
    void endKeyRepeat();
    // Ends the repeat once no repeated press has come for KeyRepeatQuiet() ms.
    void checkRepeatQuiet();
    TForm* mainForm_ = nullptr;
    ReportSink sink_;
    int paintDepth_ = 0;
    QPointer<QWidget> holdUntilPainted_;
    bool holding_ = false;
    QStringList held_;
    bool keysRepeating_ = false;
    uint32_t lastRepeat_ = 0;
    uint32_t repeatPresses_ = 0;
    // Of the last repeated press: its event time (the clock's for an event
    // without one), and the interval before it (0: not known yet).
    quint64 lastPressAt_ = 0;
    uint32_t repeatInterval_ = 0;
    QTimer releaseEnding_;
    QTimer repeatQuiet_;
    bool released_ = false;
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};

// The application object, once created.
TApplication* Application();

// Watches the toolkit start up. Where it cannot reach a display it would abort
// the program; instead the program ends with one line naming the display and
// status 1. What the toolkit says while it starts is held and passed on once it
// has started.
class ToolkitStartWatch {
public:
    explicit ToolkitStartWatch(const char* program);
    ~ToolkitStartWatch();
    ToolkitStartWatch(const ToolkitStartWatch&) = delete;
    ToolkitStartWatch& operator=(const ToolkitStartWatch&) = delete;
};
