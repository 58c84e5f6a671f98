/*
 * Sends a simulated sensor's outgoing items one at a time, in the order they were enqueued. pump
 * takes the front item, merges join items with the item behind them and stops at a held item.
 * sendNextChunk emits the current item through write, whole or in chunks, with pauses on the one
 * timer. m_sending marks an item in flight, and m_generation lets a link drop that happens during
 * an emit stop the rest of that item.
 */
#include "SimulatedOutputQueue.h"

#include <QTimer>

SimulatedOutputQueue::SimulatedOutputQueue(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    // One single-shot timer serves both an item's start delay and its chunk pauses, since only one
    // item is sent at a time.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SimulatedOutputQueue::sendNextChunk);
}

void SimulatedOutputQueue::enqueue(const Item& item)
{
    m_items.append(item);
    pump();
}

void SimulatedOutputQueue::dropLink(int link)
{
    // Removing from the back keeps the remaining indexes valid.
    for (int i = m_items.size() - 1; i >= 0; --i) {
        if (m_items.at(i).link == link)
            m_items.removeAt(i);
    }
    // The item in flight is abandoned. Bumping the generation tells a sendNextChunk whose write
    // emit caused this drop to stop.
    if (m_sending && m_current.link == link) {
        m_timer->stop();
        m_sending = false;
        ++m_generation;
        pump();
    }
}

void SimulatedOutputQueue::release()
{
    for (Item& item : m_items)
        item.held = false;
    pump();
}

bool SimulatedOutputQueue::isHolding() const
{
    for (const Item& item : m_items)
        if (item.held)
            return true;
    return false;
}

void SimulatedOutputQueue::pump()
{
    while (!m_sending && !m_items.isEmpty()) {
        // A held item at the front holds back everything behind it, so the order is kept.
        if (m_items.first().held)
            return;
        if (m_items.first().joinWithNext) {
            if (m_items.size() < 2 || m_items.at(1).held)
                return; // held until the next item arrives and may go
            // With A joined to B, A's bytes become A+B and A's delay and chunk settings stay; B's
            // join flag carries on, so a chain merges into one write.
            Item next = m_items.takeAt(1);
            Item& head = m_items.first();
            head.bytes += next.bytes;
            head.joinWithNext = next.joinWithNext;
            head.dropLinkAfter = head.dropLinkAfter || next.dropLinkAfter;
            continue;
        }
        m_current = m_items.takeFirst();
        m_sentOfCurrent = 0;
        m_sending = true;
        if (m_current.delayMs > 0) {
            m_timer->start(m_current.delayMs);
            return;
        }
        sendNextChunk();
    }
}

void SimulatedOutputQueue::sendNextChunk()
{
    const int left = m_current.bytes.size() - m_sentOfCurrent;
    // With chunkSize 0 the whole item goes out in one write; 10 bytes with chunkSize 4 go out as
    // 4, 4 and 2, with a pause after each but the last.
    const int n = m_current.chunkSize > 0 ? qMin(m_current.chunkSize, left) : left;
    // Taken before the emit, since a receiver of write may drop this link while it runs.
    const quint64 generation = m_generation;
    if (n > 0)
        emit write(m_current.link, m_current.bytes.mid(m_sentOfCurrent, n));
    if (generation != m_generation)
        return; // the link went down while writing
    m_sentOfCurrent += n;
    if (m_sentOfCurrent < m_current.bytes.size()) {
        m_timer->start(m_current.chunkPauseMs);
        return;
    }
    const bool drop = m_current.dropLinkAfter;
    const int link = m_current.link;
    m_sending = false;
    // The drop is announced only after the item's last byte, and before drained.
    if (drop)
        emit linkDropDue(link);
    // drained fires each time an item finishes with nothing queued behind it.
    if (m_items.isEmpty())
        emit drained();
    pump();
}
