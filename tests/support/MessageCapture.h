/*
 * Captures log messages into a list while an instance is alive. The constructor installs a static
 * handler and keeps the one it replaced, and the destructor puts that one back. The handler
 * appends each message to whichever instance is current.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

// Records every message logged on the test's thread while it exists, instead of printing it.
class MessageCapture
{
public:
    MessageCapture() : previous(qInstallMessageHandler(&MessageCapture::record)) { current = this; }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    // Not copyable, since the handler points at this one instance.
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // count matches whole messages exactly, while countContaining accepts any message that holds
    // the part.
    int count(const QString& text) const { return messages.count(text); }
    int countContaining(const QString& part) const
    {
        return int(std::count_if(messages.cbegin(), messages.cend(),
                                 [&part](const QString& m) { return m.contains(part); }));
    }

    QStringList messages;

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current)
            current->messages << message;
    }

    static inline MessageCapture* current = nullptr;
    QtMessageHandler previous;
};
