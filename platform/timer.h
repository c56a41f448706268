#pragma once
// A timer component: runs exactly while Enabled, Interval > 0 and OnTimer is bound.
// Any change of those re-arms it from zero; writing the value it has does nothing.
#include "platform/control.h"
#include <QObject>

class QTimer;

class TTimer : public QObject, public TComponent {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);
    bool Running() const;
    // Milliseconds until the next elapse, -1 when stopped.
    int RemainingTime() const;

    bool SetProperty(const QString& name, const QJsonValue& value) override;
    bool SetEvent(const QString& name, const TEventHandler& handler) override;

    // One elapse, as the message loop delivers it (tests call it to skip the wait).
    void Elapse();

private:
    void updateTimer();
    QTimer* timer_;
    bool enabled_ = true;
    int interval_ = 1000;
    TNotifyEvent onTimer_;
};
