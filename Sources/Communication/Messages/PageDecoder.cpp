#include "Communication/Messages/PageDecoder.h"

#include <QThread>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// Nice steps the decoder thread takes below the threads that start it. The link and the thread
// that cuts frames and asks for the next burst each run a little per read; a decoder that has
// pages to store is always ready to run, and on a busy machine their wake-ups would otherwise
// wait behind its time slices. The backlog bound keeps it from falling behind for good.
constexpr int kDecoderNiceSteps = 5;
// Pieces of work an idle lane gathers before it is woken (or fewer, once the decoder has no
// page left): a wake-up per piece cost the decoder a futex call for every page and lane.
constexpr size_t kLaneWakeBatch = 8;

void yieldToLink()
{
#ifdef Q_OS_LINUX
    // On Linux the nice value belongs to the thread.
    const auto tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, qMin(nice + kDecoderNiceSteps, 19));
#endif
}
} // namespace

PageDecoder::PageDecoder(Decode decode, int storeLanes)
    : decode(std::move(decode)), lanes(qMax(0, storeLanes)), laneList(size_t(lanes))
{
}

PageDecoder::~PageDecoder()
{
    stop();
}

void PageDecoder::push(const QByteArray& data, int start)
{
    bool wakeDecoder = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return;
        pages.push_back(Page{data, start});
        // An idle decoder is woken for a few pages at a time (a wake-up is a costly round trip
        // on some machines); waitForBacklog() and stop() wake it for fewer.
        wakeDecoder = decoderIdle && int(pages.size()) >= kWakeBatch;
    }
    if (!thread) {
        for (int i = 0; i < lanes; ++i) {
            Lane& lane = laneList[size_t(i)];
            lane.thread = QThread::create([this, &lane]() { runLane(lane); });
            lane.thread->setObjectName(QStringLiteral("PageStore%1").arg(i));
            lane.thread->start();
        }
        thread = QThread::create([this]() { run(); });
        thread->setObjectName(QStringLiteral("PageDecoder"));
        thread->start();
    }
    if (wakeDecoder)
        wake.notify_one();
}

void PageDecoder::waitForBacklog(int limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (decoderIdle && !pages.empty() && backlogLocked() > limit)
        wake.notify_one();
    ownerWaitsFor = limit;
    drained.wait(lock, [this, limit]() { return stopped || backlogLocked() <= limit; });
    ownerWaitsFor = -1;
}

int PageDecoder::backlog() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return backlogLocked();
}

bool PageDecoder::lastResult() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastDecoded;
}

void PageDecoder::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        pages.clear();
        for (Lane& lane : laneList) {
            for (const Work& work : lane.queue)
                finished(work.page);
            lane.queue.clear();
        }
    }
    wake.notify_all();
    for (Lane& lane : laneList)
        lane.wake.notify_all();
    drained.notify_all();
    if (thread) {
        thread->wait();
        delete thread;
        thread = nullptr;
    }
    for (Lane& lane : laneList) {
        if (lane.thread) {
            lane.thread->wait();
            delete lane.thread;
            lane.thread = nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    unfinished.clear();
}

void PageDecoder::store(int laneIndex, std::function<void()> work)
{
    if (lanes == 0) {
        work();
        return;
    }
    Lane& lane = laneList[size_t(qAbs(laneIndex) % lanes)];
    bool wakeLane = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return;
        ++unfinished[decodingPage];
        lane.queue.push_back(Work{decodingPage, std::move(work)});
        // An idle lane went idle with an empty queue, so this size is reached once per wait.
        wakeLane = lane.idle && lane.queue.size() == kLaneWakeBatch;
    }
    if (wakeLane)
        lane.wake.notify_one();
}

void PageDecoder::finished(quint64 page)
{
    const auto it = unfinished.find(page);
    if (it != unfinished.end() && --it->second <= 0)
        unfinished.erase(it);
    // A wake-up per finished piece would cost the owner a futex round trip each.
    if (ownerWaitsFor >= 0 && backlogLocked() <= ownerWaitsFor)
        drained.notify_all();
}

void PageDecoder::run()
{
    yieldToLink();
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        decoderIdle = true;
        wake.wait(lock, [this]() { return stopped || !pages.empty(); });
        decoderIdle = false;
        if (stopped)
            return;
        Page page = std::move(pages.front());
        pages.pop_front();
        // The decode itself is the page's first piece of work.
        decodingPage = nextPage++;
        unfinished[decodingPage] = 1;
        lock.unlock();
        const bool stored = decode(page.data, page.start);
        page.data = QByteArray(); // released here, not under the lock
        lock.lock();
        lastDecoded = stored;
        finished(decodingPage);
        if (pages.empty())
            wakeLanesWithWork();
    }
}

void PageDecoder::wakeLanesWithWork()
{
    for (Lane& lane : laneList) {
        if (lane.idle && !lane.queue.empty())
            lane.wake.notify_one();
    }
}

void PageDecoder::runLane(Lane& lane)
{
    yieldToLink();
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        lane.idle = true;
        lane.wake.wait(lock, [this, &lane]() { return stopped || !lane.queue.empty(); });
        lane.idle = false;
        if (stopped)
            return;
        Work work = std::move(lane.queue.front());
        lane.queue.pop_front();
        lock.unlock();
        work.run();
        work.run = nullptr; // what it holds is released here, not under the lock
        lock.lock();
        finished(work.page);
    }
}
