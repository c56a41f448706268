// The About panel: shown by a click on the logo, hidden by the timer, whose
// interval is never restarted by a further click.
#include "app/zorvant_form.h"
#include "display/image_control.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/timer.h"
#include "tests/support/fake_screen.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

void EnsureApp()
{
    // A process can hold only one Qt application object, so tests after the first reuse the one
    // already made.
    if (Application()) return;
    // The application outlives this function and goes on using its argument storage, so argc, name
    // and argv are static.
    static int argc = 1;
    static char name[] = "about-tests";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while the application is constructed, so this must come first.
    // With offscreen the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* app = new TApplication(argc, argv);
    app->Title = "ZorvantDesign";
}

void Send(QWidget* w, QEvent::Type type)
{
    const QPoint local(20, 20);
    // Qt reports the buttons held after the event: none once the left button is released, the left
    // one for a press or double click.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Click(QWidget* w)
{
    Send(w, QEvent::MouseButtonPress);
    Send(w, QEvent::MouseButtonRelease);
}

class About : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        // The fake screen is in place before the form is built, and TearDown removes it only after
        // the form is destroyed.
        System::SetScreen(std::make_shared<FakeScreen>());
        form = std::make_unique<TZorvantForm>();
        timer = form->Timer1;
        logo = form->Image5;
    }
    void TearDown() override
    {
        form.reset();
        System::SetScreen(nullptr);
    }
    bool shown() const { return form->Panel5->Visible(); }

    std::unique_ptr<TZorvantForm> form;
    TTimer* timer = nullptr;
    TImage* logo = nullptr;
};

TEST_F(About, StartsHiddenWithTheTimerRunningUntilItsFirstElapse)
{
    EXPECT_FALSE(shown());
    EXPECT_EQ(timer->Interval(), 4000);
    EXPECT_TRUE(timer->Running());
    // Calling Elapse directly stands in for waiting out the 4000 ms.
    timer->Elapse();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(timer->Running());
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(About, ClickShowsThePanelForAFullIntervalAndAgainAfterItHid)
{
    // Uses up the start-up interval, so that the click has to start the timer itself.
    timer->Elapse();
    for (int round = 0; round < 2; ++round) {
        Click(logo);
        EXPECT_TRUE(shown());
        ASSERT_TRUE(timer->Running());
        // A fresh interval is 4000 ms; the 500 ms of slack allows for a slow machine.
        EXPECT_GT(timer->RemainingTime(), 3500);
        timer->Elapse();
        EXPECT_FALSE(shown());
        EXPECT_FALSE(timer->Running());
    }
}

TEST_F(About, DoubleClickShowsOnceWithoutRestartingTheTimer)
{
    timer->Elapse();
    Click(logo);
    ASSERT_TRUE(timer->Running());
    // Makes a restart visible: the remaining time would jump from about 3500 back to nearly 4000.
    QThread::msleep(500);
    const int before = timer->RemainingTime();
    // Qt sends press, release, double click, release. Click gave the first two, these are the
    // rest.
    Send(logo, QEvent::MouseButtonDblClick);
    Send(logo, QEvent::MouseButtonRelease);
    EXPECT_TRUE(shown());
    EXPECT_LE(timer->RemainingTime(), before) << "the interval runs on from the first click";
    timer->Elapse();
    EXPECT_FALSE(shown());
}

TEST_F(About, ASecondClickWhileShownDoesNotExtendIt)
{
    timer->Elapse();
    Click(logo);
    QThread::msleep(500);
    const int before = timer->RemainingTime();
    Click(logo);
    EXPECT_TRUE(shown());
    // Re-armed, it would have close to 4000 ms left (the timer may run 5% late).
    EXPECT_LE(timer->RemainingTime(), before);
    timer->Elapse();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(timer->Running());
}

TEST_F(About, ClickSoonAfterStartHidesAtTheFirstElapse)
{
    // No Elapse comes first here, so the click falls into the start-up interval and the panel gets
    // only what is left of it.
    QThread::msleep(500);
    const int before = timer->RemainingTime();
    Click(logo);
    EXPECT_TRUE(shown());
    EXPECT_LE(timer->RemainingTime(), before) << "the start-up interval is not restarted";
    timer->Elapse();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(timer->Running());
}

TEST_F(About, TheElapseArrivesThroughTheMessageLoop)
{
    timer->SetInterval(50);
    Click(logo);
    ASSERT_TRUE(shown());
    QElapsedTimer clock;
    clock.start();
    while (shown() && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(timer->Running());
    // The clock starts after the click and a coarse timer may fire slightly early, so a little
    // under 50 ms passes.
    EXPECT_GE(clock.elapsed(), 40);
}

} // namespace
