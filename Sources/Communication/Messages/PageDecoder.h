#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QThread;

// Decodes received pages on a thread of its own, strictly in the order they were pushed, so
// that the thread that receives them can ask for the next pages (and the link keeps busy)
// while these are still being stored. Chunk saves that the storing triggers run there too.
// The thread runs a few nice steps below its owner (Linux), so that on a busy machine the
// link's short wake-ups are not queued behind it.
//
// push(), waitForBacklog(), lastResult() and stop() are for one owner thread.
class PageDecoder
{
public:
    // Decodes the page that begins at data[start]; true when it stored at least one sample.
    using Decode = std::function<bool(const QByteArray& data, int start)>;

    explicit PageDecoder(Decode decode);
    ~PageDecoder();
    PageDecoder(const PageDecoder&) = delete;
    PageDecoder& operator=(const PageDecoder&) = delete;

    // Queues a page (the array is shared, not copied); the thread starts with the first page.
    // Ignored once stopped.
    void push(const QByteArray& data, int start);
    // Blocks until at most `pages` pages are queued or being decoded.
    void waitForBacklog(int pages);
    // Pages queued or being decoded.
    int backlog() const;
    // The result of the page decoded last (true before any).
    bool lastResult() const;
    // Drops the queued pages, waits for the page being decoded and ends the thread; nothing is
    // decoded afterwards. Safe to call more than once.
    void stop();

private:
    struct Page
    {
        QByteArray data;
        int start = 0;
    };

    void run();

    const Decode decode;
    QThread* thread = nullptr;
    mutable std::mutex mutex;
    std::condition_variable wake;    // the decoder: a page or the stop
    std::condition_variable drained; // the owner: a page is done
    std::deque<Page> pages;
    bool decoding = false;
    bool stopped = false;
    bool lastDecoded = true;
};
