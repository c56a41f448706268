#pragma once
// Failures are exceptions carrying a message a person can read; the application
// object reports them at the event boundary (see application.h).
#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : Message(std::move(message)), utf8_(Message.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }
    virtual const char* ClassName() const { return "Exception"; }
    QString Message;
    // For the line on standard error: the file or folder the failure is
    // about, and why in words where the message says less (a code).
    QString Path;
    QString Cause;
    QString CauseText() const { return Cause.isEmpty() ? Message : Cause; }

private:
    std::string utf8_;
};

#define ZORVANT_EXCEPTION(Name, Base)                                                                                  \
    class Name : public Base { /* NOLINT(bugprone-macro-parentheses): names */                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        const char* ClassName() const override { return #Name; }                                                       \
    };

// Silent: the default handler drops it without a word.
ZORVANT_EXCEPTION(EAbort, Exception)
ZORVANT_EXCEPTION(EInvalidGraphic, Exception)
ZORVANT_EXCEPTION(EJPEG, EInvalidGraphic)
ZORVANT_EXCEPTION(EInvalidGraphicOperation, Exception)
ZORVANT_EXCEPTION(EStreamError, Exception)
ZORVANT_EXCEPTION(EFOpenError, EStreamError)
ZORVANT_EXCEPTION(EReadError, EStreamError)
ZORVANT_EXCEPTION(EInOutError, Exception)
ZORVANT_EXCEPTION(EOutOfResources, Exception)
ZORVANT_EXCEPTION(EOutOfMemory, Exception)
ZORVANT_EXCEPTION(EWin32Error, Exception)
ZORVANT_EXCEPTION(ELayoutError, Exception)

#undef ZORVANT_EXCEPTION

// Tells the failure as being about path, unless it already names its own.
inline void AboutPath(Exception& e, const QString& path)
{
    if (e.Path.isEmpty()) e.Path = path;
}

// Messages shared by several raisers.
inline const char* const SStreamRead = "Stream read error";
inline const char* const SOutOfMemory = "Out of memory";

// The error for a bitmap that cannot be had, with the size that was asked for.
inline EOutOfResources BitmapTooLarge(qint64 width, qint64 height)
{
    return EOutOfResources(QStringLiteral("Not enough memory for a bitmap of %1 x %2 pixels").arg(width).arg(height));
}
