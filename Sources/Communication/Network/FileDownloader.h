#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

// One blocking HTTP GET whose body is stored in a local file. The call waits in a nested
// event loop, so the caller's thread keeps handling its events (and callers are re-entered)
// while the download runs.
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    FileDownloader();
    FileDownloader(QUrl fileUrl, QUrl saveAs);
    ~FileDownloader() override;

    // Fetches fileUrl into the file named by saveAs's path. True only when the server answered
    // with a 2xx status and the whole body has been stored.
    bool download();
    bool downloadFile(QUrl fileUrl, QUrl saveAs);

    // A download that receives nothing for this long is aborted.
    static constexpr int inactivityTimeoutMs = 30000;
    // Test-only: multiplies every time-out of this class (1.0 in production).
    static void setTimeScaleForTests(double factor);

signals:
    void finished();
    void error(QNetworkReply::NetworkError);

public slots:
    void fileDownloaded(QNetworkReply* pReply);
    void NetworkErr(QNetworkReply::NetworkError err);

private:
    bool storeBody(const QByteArray& body);
    void inactivityTimeout();

    QUrl fileUrl;
    QUrl saveAs;
    QEventLoop loop;
    QNetworkAccessManager m_WebCtrl;
    QNetworkReply* pReply = nullptr;

    QNetworkReply* pendingReply = nullptr;
    QTimer inactivityTimer;
    static double timeScale;
};
