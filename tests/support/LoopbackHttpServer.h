#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

// A minimal HTTP/1.1 server on 127.0.0.1 for tests: each path answers with a fixed status,
// headers and body, or never answers at all. Unknown paths answer 404.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackHttpServer(QObject* parent = nullptr);

    bool listen();
    QUrl url(const QString& path) const;

    void setResponse(const QString& path, int status, const QByteArray& body,
                     const QByteArray& extraHeaders = QByteArray());
    // Accepts the connection and reads the request, but never sends anything.
    void setSilent(const QString& path);

    int requestCount() const { return requests; }
    QByteArray lastRequestLine() const { return lastLine; }

private:
    struct Response
    {
        int status = 404;
        QByteArray body;
        QByteArray extraHeaders;
        bool silent = false;
    };
    void onNewConnection();

    QTcpServer server;
    QHash<QString, Response> responses;
    int requests = 0;
    QByteArray lastLine;
};
