/*
 * Runs one HTTP GET at a time and waits for it in a member QEventLoop. download() sends the
 * request, and fileDownloaded() quits the loop once the access manager reports that reply
 * finished. inactivityTimeout() aborts a reply that receives nothing for too long, which also ends
 * in fileDownloaded(). After the loop, the reply kept in pReply is checked for a network error and
 * a status outside 2xx, and only then is its body written through storeBody(). pendingReply marks
 * the request in flight; pReply holds the last finished reply until the next download releases it.
 */
#include "FileDownloader.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QSaveFile>

// Stays 1.0 unless a test changes it, and is shared by every instance.
double FileDownloader::timeScale = 1.0;

FileDownloader::FileDownloader()
{
    connect(&m_WebCtrl, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
    inactivityTimer.setSingleShot(true);
    connect(&inactivityTimer, &QTimer::timeout, this, &FileDownloader::inactivityTimeout);
}

FileDownloader::FileDownloader(QUrl fileUrl, QUrl saveAs) : FileDownloader()
{
    this->fileUrl = fileUrl;
    this->saveAs = saveAs;
}

FileDownloader::~FileDownloader()
{
    // An unfinished request is aborted rather than left running when the downloader goes.
    if (pendingReply)
        pendingReply->abort();
}

void FileDownloader::setTimeScaleForTests(double factor)
{
    timeScale = factor;
}

bool FileDownloader::downloadFile(QUrl fileUrl, QUrl saveAs)
{
    this->fileUrl = fileUrl;
    this->saveAs = saveAs;
    return download();
}

bool FileDownloader::download()
{
    // A caller re-entered from the nested loop must not start a second request on this loop.
    if (loop.isRunning()) {
        qDebug().noquote() << "Download refused, another one is still running:"
                           << fileUrl.toString();
        return false;
    }
    // The previous finished reply is released only here, when the next download starts.
    if (pReply) {
        pReply->deleteLater();
        pReply = nullptr;
    }

    // No redirect is followed: the default policy hands a 3xx back, which counts as failure.
    pendingReply = m_WebCtrl.get(QNetworkRequest(fileUrl));
    connect(pendingReply, &QNetworkReply::errorOccurred, this, &FileDownloader::NetworkErr);
    connect(pendingReply, &QNetworkReply::errorOccurred, this, &FileDownloader::error);
    // Restarted on every received chunk, so a slow but living transfer is never cut off.
    connect(pendingReply, &QNetworkReply::downloadProgress, &inactivityTimer,
            QOverload<>::of(&QTimer::start));
    // qMax keeps the interval at 1 ms or more when a test scale would round it to 0: 30000 ×
    // 0.00001 = 0.3, truncated to 0, becomes 1.
    inactivityTimer.start(qMax(1, int(inactivityTimeoutMs * timeScale)));
    if (pendingReply)
        loop.exec();
    inactivityTimer.stop();

    // An abort by the inactivity timer finishes the reply with an error, so a timed-out download
    // ends here with false.
    if (!pReply || pReply->error() != QNetworkReply::NoError)
        return false;
    const QVariant status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An invalid status, as for a non-HTTP URL, is not checked; a 3xx such as 301 is above 299 and
    // fails.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        qDebug().noquote() << "Download of" << fileUrl.toString() << "answered with HTTP status"
                           << status.toInt();
        return false;
    }
    if (!storeBody(pReply->readAll()))
        return false;
    emit finished();
    return true;
}

bool FileDownloader::storeBody(const QByteArray& body)
{
    // FullyDecoded turns percent escapes such as "%20" back into the characters of the file name.
    const QString path = saveAs.path(QUrl::FullyDecoded);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves any existing file unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        qDebug().noquote() << "Could not store downloaded file to:" << path << file.errorString();
        file.cancelWriting();
        return false;
    }
    qDebug().noquote() << "Downloaded file to: " + path;
    return true;
}

void FileDownloader::fileDownloaded(QNetworkReply* pReply)
{
    // A finished reply other than the one in flight cannot end the wait.
    if (pReply != pendingReply)
        return;
    this->pReply = pReply;
    pendingReply = nullptr;
    loop.quit();
}

void FileDownloader::NetworkErr(QNetworkReply::NetworkError err)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // When called without a sending reply, the log falls back to the requested URL.
    const QUrl url = reply ? reply->url() : fileUrl;
    qDebug().noquote() << "Error happened downloading a file: " + url.toString()
                       << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(err);
}

void FileDownloader::inactivityTimeout()
{
    // A time-out that fires after the reply has finished does nothing.
    if (!pendingReply)
        return;
    qDebug().noquote() << "Download timed out, nothing received for"
                       << int(inactivityTimeoutMs * timeScale) << "ms:" << fileUrl.toString();
    pendingReply->abort();
}
