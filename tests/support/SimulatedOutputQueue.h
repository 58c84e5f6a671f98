#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QTimer;

// The sensor's outgoing bytes, sent strictly in order. An item may wait before it goes out,
// go out in chunks with pauses between them, or be held back and written together with the
// item after it (two frames in one write), or be held, with everything behind it, until
// release().
class SimulatedOutputQueue : public QObject
{
    Q_OBJECT
public:
    struct Item
    {
        int link = 0;
        QByteArray bytes;
        int delayMs = 0;
        int chunkSize = 0; // 0: all at once
        int chunkPauseMs = 0;
        bool joinWithNext = false;
        bool dropLinkAfter = false; // the link goes down once this item is out
        bool held = false;          // waits for release()
    };

    explicit SimulatedOutputQueue(QObject* parent = nullptr);
    void enqueue(const Item& item);
    void dropLink(int link); // forgets what was still queued for a link
    // Sends the held items and what waits behind them.
    void release();
    bool isHolding() const;
    bool isIdle() const { return m_items.isEmpty() && !m_sending; }

signals:
    void write(int link, const QByteArray& bytes);
    void linkDropDue(int link);
    void drained();

private:
    void pump();
    void sendNextChunk();

    QList<Item> m_items;
    Item m_current;
    int m_sentOfCurrent = 0;
    bool m_sending = false;
    quint64 m_generation = 0;
    QTimer* m_timer;
};
