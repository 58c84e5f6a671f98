#pragma once

#include <QNetworkReply>
#include <QSignalSpy>

// Runs the event loop until the reply has finished, at most timeoutMs.
inline bool waitForReply(QNetworkReply* reply, int timeoutMs = 10000)
{
    if (reply->isFinished())
        return true;
    QSignalSpy finished(reply, &QNetworkReply::finished);
    return reply->isFinished() || finished.wait(timeoutMs) || reply->isFinished();
}
