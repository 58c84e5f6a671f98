/*
 * Accepts local TCP connections and collects each socket's bytes until a complete request head and
 * its Content-Length body have arrived. It then parses them into a Request, stores it, writes the
 * responder's answer and closes the connection. Partial data is kept on the socket itself as a
 * dynamic property, so requests arriving on different sockets never mix. requestReceived is
 * emitted only after the request is recorded and the answer written.
 */
#include "RecordingHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
// Name of the dynamic property that holds a socket's bytes received so far.
const char kBufferProperty[] = "recordingBuffer";
}

bool RecordingHttpServer::Request::hasHeader(const QByteArray& name) const
{
    // Linear scan in arrival order with the name compared case-insensitively, so "content-length"
    // finds "Content-Length".
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RecordingHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

RecordingHttpServer::RecordingHttpServer(QObject* parent)
    : QObject(parent)
    , m_responder([](const Request&) { return response(200, "OK"); })
{
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingHttpServer::onNewConnection);
}

// Port 0 lets the system pick a free port, which port() reads back after listen succeeds.
bool RecordingHttpServer::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

quint16 RecordingHttpServer::port() const { return m_server.serverPort(); }

void RecordingHttpServer::setResponder(Responder responder) { m_responder = std::move(responder); }

QByteArray RecordingHttpServer::response(int status, const QByteArray& reason, const QByteArray& body,
                                         const QList<QPair<QByteArray, QByteArray>>& headers)
{
    // For example, response(404, "Not Found") gives "HTTP/1.1 404 Not Found\r\nContent-Length:
    // 0\r\nConnection: close\r\n\r\n".
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    for (const auto& h : headers)
        out += h.first + ": " + h.second + "\r\n";
    // Appended after the caller's headers whatever they contain; body.size() counts bytes, not
    // characters.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

void RecordingHttpServer::onNewConnection()
{
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Parenting ties each socket's lifetime to the server; deleteLater on disconnect frees it
        // sooner.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void RecordingHttpServer::onReadyRead(QTcpSocket* socket)
{
    // Appends to what earlier readyRead calls stored, since a request may arrive in several
    // chunks.
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, buffer);
    // Nothing is parsed until the blank line that ends the head has arrived.
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    Request request;
    // Splitting on '\n' alone leaves a trailing '\r' on each line, which the trims remove.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // colon > 0 skips lines that have no colon or start with one.
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    // A missing or unparsable Content-Length gives 0, so the request is taken as having no body.
    const int length = request.header("Content-Length").toInt();
    // For example, a head ending at index 100 with Content-Length 10 needs 114 bytes: 100, plus 4
    // for the blank line, plus 10.
    if (buffer.size() < headEnd + 4 + length)
        return; // the body is still arriving
    request.body = buffer.mid(headEnd + 4, length);
    // Clears the stored bytes, so anything past this body is discarded rather than parsed as a
    // further request.
    socket->setProperty(kBufferProperty, QByteArray());

    m_requests.append(request);
    socket->write(m_responder(request));
    // One answer per connection, matching the "Connection: close" header; the socket is deleted
    // once it has disconnected.
    socket->disconnectFromHost();
    emit requestReceived();
}
