#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// A plain HTTP/1.1 server on 127.0.0.1 that records every request as it arrives on the wire
// (method, target, headers in their order, body) and answers with whatever the responder
// returns. Bodies are read by Content-Length; each answer closes its connection.
class RecordingHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        bool hasHeader(const QByteArray& name) const;
        // Value of the first header of that name (case-insensitive); empty when absent.
        QByteArray header(const QByteArray& name) const;
    };
    using Responder = std::function<QByteArray(const Request&)>;

    explicit RecordingHttpServer(QObject* parent = nullptr);

    bool listen();
    quint16 port() const;
    // Default: "200 OK" without body.
    void setResponder(Responder responder);
    QList<Request> requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

    // A whole response with Content-Length and "Connection: close".
    static QByteArray response(int status, const QByteArray& reason, const QByteArray& body = QByteArray(),
                               const QList<QPair<QByteArray, QByteArray>>& headers = {});

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer m_server;
    Responder m_responder;
    QList<Request> m_requests;
};
