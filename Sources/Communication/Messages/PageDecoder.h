#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class QThread;

// Decodes received pages on a thread of its own, strictly in the order they were pushed, so
// that the thread that receives them can ask for the next pages (and the link keeps busy)
// while these are still being stored. Chunk saves that the storing triggers run there too.
//
// With store lanes, the decode function may hand work to a lane (store()): each lane is a
// thread that runs its work in the order it was handed over, so work for one track always
// handed to the same lane keeps that track's order while tracks on other lanes are stored
// side by side. A page counts as queued until its decode and every piece of work it handed
// over are done.
//
// The threads run a few nice steps below their owner (Linux), so that on a busy machine the
// link's short wake-ups are not queued behind them.
//
// push(), waitForBacklog(), lastResult() and stop() are for one owner thread; store() for the
// decode function.
class PageDecoder
{
public:
    // Decodes the page that begins at data[start]; true when it stored at least one sample.
    using Decode = std::function<bool(const QByteArray& data, int start)>;

    // Pages queued before an idle decoder is woken by push().
    static constexpr int kWakeBatch = 4;

    explicit PageDecoder(Decode decode, int storeLanes = 0);
    ~PageDecoder();
    PageDecoder(const PageDecoder&) = delete;
    PageDecoder& operator=(const PageDecoder&) = delete;

    // Queues a page (the array is shared, not copied); the threads start with the first page.
    // An idle decoder starts once kWakeBatch pages wait or the owner waits for the backlog.
    // Ignored once stopped.
    void push(const QByteArray& data, int start);
    // Blocks until at most `pages` pages are queued, being decoded or being stored.
    void waitForBacklog(int pages);
    // Pages queued, being decoded or being stored.
    int backlog() const;
    // The result of the page decoded last (true before any).
    bool lastResult() const;
    // Drops the queued pages and work, waits for the page and the work in hand and ends the
    // threads; nothing is decoded or stored afterwards. Safe to call more than once.
    void stop();

    int storeLanes() const { return lanes; }
    // From the decode function: runs work on lane `lane` (modulo the lane count) after the
    // work handed to that lane before; without lanes it runs at once. An idle lane starts once
    // a few pieces wait for it or the decoder has no page left.
    void store(int lane, std::function<void()> work);

private:
    struct Page
    {
        QByteArray data;
        int start = 0;
    };
    struct Work
    {
        quint64 page = 0;
        std::function<void()> run;
    };
    struct Lane
    {
        QThread* thread = nullptr;
        std::deque<Work> queue;
        std::condition_variable wake;
        bool idle = false; // waiting for work: only then is it woken
    };

    void run();
    void runLane(Lane& lane);
    // Under the lock: wakes the idle lanes that hold work (the decoder has no page left).
    void wakeLanesWithWork();
    // Under the lock: one piece of the page's work (its decode included) is done.
    void finished(quint64 page);
    int backlogLocked() const { return int(pages.size() + unfinished.size()); }

    const Decode decode;
    const int lanes;
    QThread* thread = nullptr;
    mutable std::mutex mutex;
    std::condition_variable wake;    // the decoder: a page or the stop
    std::condition_variable drained; // the owner: a page is done
    std::deque<Page> pages;
    bool decoderIdle = false;
    // The backlog the owner waits for (-1: it does not wait): it is woken only when reached.
    int ownerWaitsFor = -1;
    // Pages decoded or being decoded whose work is not all done: page number, pieces left.
    std::map<quint64, int> unfinished;
    quint64 nextPage = 0;
    quint64 decodingPage = 0;
    std::vector<Lane> laneList;
    bool stopped = false;
    bool lastDecoded = true;
};
