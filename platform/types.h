#pragma once
// Shared vocabulary of the window and its controls: the base object, the event
// signatures and the progress record.
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <variant>

class TObject {
public:
    virtual ~TObject() = default;
};

enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum class TProgressStage : uint8_t { psStarting = 0, psRunning = 1, psEnding = 2 };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TDragOverEvent =
    std::function<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
// R is left, top, right, bottom in picture pixels.
using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                                          const QRect& R, const QString& Msg)>;

// A handler as named by the layout; the control checks it gets the kind it expects.
using TEventHandler = std::variant<TNotifyEvent, TDragOverEvent, TProgressEvent>;
