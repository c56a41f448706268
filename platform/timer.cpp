/*
 * Drives one QTimer from a flag, an interval and a handler. The setters store their value and go
 * through updateTimer, which alone starts or stops the timer; a timeout lands in Elapse, which
 * calls the handler.
 */
#include "platform/timer.h"
#include "platform/application.h"
#include <QTimer>

TTimer::TTimer(QObject* parent) : QObject(parent), timer_(new QTimer(this))
{
    // A coarse timer may fire up to 5 % early: the About panel would hide before its 4 seconds.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { Elapse(); });
}

void TTimer::SetEnabled(bool v)
{
    if (v == enabled_) return;
    enabled_ = v;
    updateTimer();
}

void TTimer::SetInterval(int ms)
{
    if (ms == interval_) return;
    interval_ = ms;
    updateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler)
{
    // Handlers cannot be compared, so binding one restarts the wait even when it is the same.
    onTimer_ = std::move(handler);
    updateTimer();
}

bool TTimer::Running() const { return timer_->isActive(); }

int TTimer::RemainingTime() const { return timer_->isActive() ? timer_->remainingTime() : -1; }

void TTimer::updateTimer()
{
    // Stopping first restarts the full interval. An interval of 0 stays stopped here, whereas
    // QTimer would fire on every pass of the event loop.
    timer_->stop();
    if (enabled_ && interval_ > 0 && onTimer_) timer_->start(interval_);
}

void TTimer::Elapse()
{
    if (!onTimer_) return;
    // Without an application object the handler runs unguarded.
    if (Application()) Application()->Guard([&] { onTimer_(this); });
    else onTimer_(this);
}

bool TTimer::SetProperty(const QString& name, const QJsonValue& value)
{
    if (name == "Interval" && value.isDouble()) return SetInterval(value.toInt()), true;
    if (name == "Enabled" && value.isBool()) return SetEnabled(value.toBool()), true;
    return TComponent::SetProperty(name, value);
}

bool TTimer::SetEvent(const QString& name, const TEventHandler& handler)
{
    if (name == "OnTimer" && std::holds_alternative<TNotifyEvent>(handler))
        return SetOnTimer(std::get<TNotifyEvent>(handler)), true;
    return TComponent::SetEvent(name, handler);
}
