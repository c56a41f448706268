#pragma once
// Asked by a long load between slices of its work (at least every MiB read,
// every 64 rows and every 1000 metafile records); true ends the load there,
// and what it held is freed. An empty one never stops. Asked from the loading
// thread; it must be cheap.
#include <functional>

using Stopping = std::function<bool()>;

inline bool StopAsked(const Stopping& stopping) { return stopping && stopping(); }
