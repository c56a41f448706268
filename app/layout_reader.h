#pragma once
// Builds a window's control tree from its layout description (JSON): every
// component with its settings and event bindings, by name.
#include "platform/form.h"
#include <QByteArray>
#include <functional>
#include <optional>

using HandlerLookup = std::function<std::optional<TEventHandler>(const QString& name)>;

// Reads layout into form. Raises ELayoutError naming an unknown class,
// property, event or handler.
void ReadLayout(TForm& form, const QByteArray& layout, const HandlerLookup& handlers);
