// The watch over the toolkit's start, while the start-up read-ahead logs from
// its own thread.
#include "platform/application.h"
#include <QtGlobal>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

std::mutex g_lock;
std::vector<QString> g_passedOn;

void Record(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_passedOn.push_back(text);
}

} // namespace

// What another thread says before, during and after the watch ends reaches
// the handler that was there before it, each message once.
TEST(StartWatch, MessagesOfAnotherThreadArePassedOnOnceWhateverTheWatchIsDoing)
{
    constexpr int kMessages = 300;
    const QtMessageHandler before = qInstallMessageHandler(Record);
    std::atomic<int> logged{0};
    {
        std::optional<ToolkitStartWatch> watch(std::in_place, "zorvant");
        std::thread ahead([&logged] {
            for (int i = 0; i < kMessages; ++i) {
                qInfo("ahead %d", i);
                ++logged;
            }
        });
        // Ended while the thread is at it.
        while (logged < kMessages / 3) std::this_thread::yield();
        qInfo("main");
        watch.reset();
        ahead.join();
    }
    qInstallMessageHandler(before);

    std::vector<int> times(kMessages, 0);
    int main = 0;
    for (const QString& text : g_passedOn) {
        if (text == QLatin1String("main")) ++main;
        else if (text.startsWith(QLatin1String("ahead "))) ++times.at(size_t(text.mid(6).toInt()));
    }
    EXPECT_EQ(main, 1);
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(times[size_t(i)], 1) << "message " << i;
}
