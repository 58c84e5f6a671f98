/*
 * Serves canned HTTP answers on a loopback port. setResponse and setSilent fill a table keyed by
 * request path. Each accepted socket buffers input until a blank line ends the headers, then looks
 * up the path of the request line. It either writes the stored status, headers and body and
 * closes, or sends nothing. A path with no entry gets a default Response, which is status 404 with
 * an empty body.
 */
#include "LoopbackHttpServer.h"

#include <QTcpSocket>

#include <memory>

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

bool LoopbackHttpServer::listen()
{
    // Port 0 lets the system pick a free port, which url() reads back through serverPort().
    return server.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
}

void LoopbackHttpServer::setResponse(const QString& path, int status, const QByteArray& body,
                                     const QByteArray& extraHeaders)
{
    Response response;
    response.status = status;
    response.body = body;
    response.extraHeaders = extraHeaders;
    // insert replaces any earlier entry for the same path.
    responses.insert(path, response);
}

void LoopbackHttpServer::setSilent(const QString& path)
{
    Response response;
    response.silent = true;
    responses.insert(path, response);
}

namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other status still gets a reason phrase, since the status line needs one.
    default: return "Status";
    }
}
} // namespace

void LoopbackHttpServer::onNewConnection()
{
    // Loops because several connections may be pending when the signal fires.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Shared with the lambda, so a request split over several reads accumulates per socket.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            ++requests;
            // For "GET /a HTTP/1.1" the second blank-separated part, "/a", is the path; a line
            // without a blank gives an empty path.
            lastLine = request->left(request->indexOf("\r\n"));
            const QList<QByteArray> parts = lastLine.split(' ');
            const QString path = parts.size() > 1 ? QString::fromUtf8(parts.at(1)) : QString();
            // Cleared before answering, so a silent path still consumes its request while the
            // socket stays open with nothing sent.
            request->clear();
            const Response response = responses.value(path);
            if (response.silent)
                return;
            // extraHeaders must end with their own CRLF, because the blank line's CRLF follows
            // them directly; Content-Length counts the body bytes.
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                + reasonPhrase(response.status) + "\r\nContent-Length: "
                + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n"
                + response.extraHeaders + "\r\n" + response.body;
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }
}
