#pragma once
// Pictures decoded ahead by one long-lived worker: the first picture of the
// start-up folder while the toolkit starts and the window is built, later the
// neighbour the next step is likely to show, and while a key repeats the
// selection's own. One job at a time, and one wish waiting in a one-slot
// mailbox: a new wish replaces the one waiting and stops the job under way,
// which frees its memory at its next slice. A load takes a result over only
// when its file holds the very same bytes and its settings are the same;
// anything else drops it, so reading ahead makes pictures appear sooner but
// never different, and a failure still surfaces where its own load or draw
// would raise it.
//
// Made by the entry point and handed to the window; every member but the
// worker's own is for the window's thread.
#include "codecs/jpeg_settings.h"
#include "display/picture.h"
#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

class TReadAhead final : public PictureAhead {
public:
    TReadAhead();
    // Stops what runs and waits for the worker to end (tests): the program
    // itself ends without it.
    ~TReadAhead() override;
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // Decodes, with settings, the first file of folder that the file list
    // would show for mask (or folder itself when it names a file), replacing
    // anything held. At the window's priority: that picture is the one the
    // window is about to show, and a step may wait for it.
    void Start(const QString& folder, const QString& mask, const JpegSettings& settings = {});

    // Decodes path ahead, with the worker lowered for good, unless it is held
    // already; whatever else was held is dropped. A file of a type that loads
    // at once is left alone.
    void Queue(const QString& path, const JpegSettings& settings);

    // Asks for Queue(path, settings) once the window has shown what it shows
    // now (see StartWanted); an empty path withdraws the wish.
    void Want(const QString& path, const JpegSettings& settings);
    // Whether a wish waits for the window.
    bool Wanted() const { return wish_.has_value(); }
    // Queues the wish, if any.
    void StartWanted();

    // The decode read ahead when it was made from exactly data with settings;
    // otherwise nothing. Either way the read-ahead is over. A decode still
    // under way is asked to stop between rows and handed over there. A
    // lowered worker may get no processor for seconds, which the window
    // cannot hurry: it is waited for at most one frame (16 ms), and not at all
    // while it still reads its file or has not begun; otherwise the job is
    // dropped, and the caller decodes itself. The first picture's job is
    // waited for.
    std::optional<JpegAheadResult> Take(std::span<const uint8_t> data, const JpegSettings& settings) override;
    bool Ready(std::span<const uint8_t> data, const JpegSettings& settings) const override;

    HeldBytes Bytes() override;
    // A bitmap file read ahead: its picture when path still names the same
    // file (device, inode, size, change and modification times) and its load
    // succeeded. Otherwise nothing. Either way the read-ahead is over. A
    // lowered load still under way is dropped, never waited for; the first
    // picture's is.
    std::optional<QImage> TakeBitmap(const QString& path) override;
    // Whether the job held may be for path (it is for that file and has not
    // failed, or its file is not chosen yet).
    bool MayHold(const QString& path) override;
    // Stops the job held; the worker frees what it holds as it stops, so the
    // caller never waits for it.
    void Stop() override;

    // Whether a job is held (waiting, running, or finished and not yet taken).
    bool Pending() const { return held_ != nullptr; }
    // Whether the one held has done all it will do (nothing held counts as done).
    bool Finished() const;
    // How many results have been handed over.
    int Handovers() const { return handovers_; }
    // Waits until the worker is idle: every stopped job has done its last work (tests).
    void Join();

    // Tests: hook is called on the worker before each row it decodes, with
    // whether the decode is asked for; it may stall the worker. Set while no
    // job runs.
    using RowHook = std::function<void(const std::atomic<bool>& handoverAsked)>;
    void SetRowHook(RowHook hook);
    // The same, between the slices of a file read or a bitmap load (every MiB,
    // every 64 rows) and at each progress report of a decode (a multi-scan
    // file's entropy pass included).
    void SetSliceHook(RowHook hook);

    struct Job;
    struct Shared;

private:
    void Post(std::shared_ptr<Job> job);

    std::shared_ptr<Shared> shared_;
    // The job last posted, until it is taken or stopped.
    std::shared_ptr<Job> held_;
    struct Wish {
        QString path;
        JpegSettings settings;
    };
    std::optional<Wish> wish_;
    int handovers_ = 0;
    bool lowered_ = false;
    std::thread worker_;
};
