#pragma once

#include <QAtomicInt>
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

class QThread;

// Base of every link between the host and one sensor (USB port, Bluetooth socket, WiFi
// bridge connection). A link is created on the main thread, registered by its owner and then
// lives on the single link thread; the owner reaches it by queued invocations only, except
// for identifier(), Rank() and type(), which are fixed at construction.
class RemoteInterface : public QObject
{
    Q_OBJECT
public:
    enum interfaceType { USB = 0, Bluetooth = 1, WLAN = 2 };
    Q_ENUM(interfaceType)

    // Received chunks kept for readFromQueue(); older chunks are dropped beyond this many bytes,
    // counting kQueuedChunkCost for each chunk besides its bytes (the array's header and the
    // allocator's share).
    static constexpr int kMaxQueuedBytes = 83968;
    static constexpr int kQueuedChunkCost = 64;
    // Bytes gathered before a delivery is announced while more are waiting to be read (three
    // terminal reads: the consumer keeps cutting frames while the rest comes in).
    static constexpr int kAnnounceBytes = 12288;

    RemoteInterface();
    ~RemoteInterface() override;

    // Names the thread, runs init() when it starts and moves the link there. Call on the
    // link's current thread.
    virtual void registerWorkerThread(QThread* workerThread, QString threadName);
    // Opens the transport or starts a connection attempt; success is told by didConnect.
    Q_INVOKABLE virtual bool doConnect(bool connectBurst) = 0;
    // Gives the connection up and tells didDisconnect.
    Q_INVOKABLE virtual void doDisconnect() = 0;
    // Writes the bytes to the transport as they are.
    Q_INVOKABLE virtual void write(QByteArray Message) = 0;
    // For the owner: writes the bytes after everything sent before, on the calling thread when
    // the transport allows it (writeNow()), else by a queued write() on the link thread.
    void send(const QByteArray& message);
    // Lower is preferred when a sensor has several connected links.
    virtual int Rank() = 0;
    virtual QString identifier() = 0;
    virtual bool isConnected() = 0;
    virtual interfaceType type() = 0;
    // Stops the transport from reporting further.
    virtual void closePort() = 0;
    virtual quint32 bytesAvailable() = 0;
    // The oldest queued chunk, or an empty array.
    virtual QByteArray readFromQueue();

    void setAutoConnect(bool autoConnect);
    quint8 getLinkQuality();
    // Bytes held in the receive queue.
    int queuedBytes();
    // Every byte received since the last call, in arrival order; ends the announced delivery,
    // so the next byte announces a new one. Called by the one consumer of receivedDataPending.
    QByteArray takeReceivedData();
    // Bytes received and not yet taken, and how many deliveries were announced, for inspection.
    int pendingDeliveryBytes();
    int deliveriesAnnounced() const { return announcedDeliveries.loadAcquire(); }

public slots:
    // Runs on the link thread: creates the transport objects and connects when autoConnect.
    virtual void init() = 0;

signals:
    void newLinkQuality(qint8 linkQuality);
    void dataReceived(QString identifier);
    void dataReceived(QString identifier, QByteArray dataRead);
    void readyRead(QString identifier);
    void interfaceIsBlocked(QString identifier);
    void didConnect(QString identifier);
    void failedToConnect(QString identifier);
    void didDisconnect(QString identifier);
    void readyRead();
    // Bytes wait for takeReceivedData(). Emitted once until they are taken, however many
    // chunks arrive meanwhile: a peer faster than the consumer grows one buffer, not a queue
    // of deliveries on the consumer's thread.
    void receivedDataPending(QString identifier);

protected:
    // The receive step every kind shares: queue a non-empty chunk, then announce it. With
    // moreWaiting (the transport already holds further bytes, read next) the announcement
    // waits for them, up to kAnnounceBytes.
    void handOnChunk(const QByteArray& chunk, bool moreWaiting = false);
    // False when init() has run already: a link registered while its thread is starting gets
    // init() from both the thread's start and its owner's invocation.
    bool beginInit();
    // Takes the bytes of send() on the owner's thread, keeping their order; false when they
    // must go by write() on the link thread (what every kind but the USB link does).
    virtual bool writeNow(const QByteArray& message);

    bool autoConnect = false;
    QThread* workerThread = nullptr;
    QQueue<QByteArray> dataQueue;
    QMutex queueMutex;
    quint8 linkQuality = 0;

private:
    int queuedByteCount = 0;
    QByteArray pendingDelivery;
    bool deliveryAnnounced = false;
    QAtomicInt announcedDeliveries = 0;
    bool initialised = false;
};
